// cargador41: load converter writing CSB layout 4.1.
#include "convert/carga/convcmd.h"

int main(int argc, char** argv) { return ProgramaCargador(argc, argv, FormatoCsb::V41); }
