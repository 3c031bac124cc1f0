// The permissions text of the usage of depins and depmod.
#pragma once

// Expands to adjacent string literals, which the compiler joins to the end of the option lines in
// depins and depmod. That text is printed with fputs or fputs-like plain output, not as a format,
// so it takes no arguments.
#define DEP_TEXTO_PERMISOS                                                     \
  "\t\t1 = Habilitado, No Operador, No Administrador\n"                        \
  "\t\t2 = No Habilitado, Operador, No Administrador\n"                        \
  "\t\t3 = Habilitado, Operador, No Administrador\n"                           \
  "\t\t4 = No Habilitado, Operador, Administrador\n"                           \
  "\t\t5 = Habilitado, Operador, Administrador\n"                              \
  "\t    Sumar 8 a los anteriores permisos para Administrador Distribuido.\n"  \
  "\t    (El Administrador Distribuido se configura junto a un departamento\n" \
  "\t     de QUIrven/P)\n"
