// cargador52: load converter writing CSB layout 5.2.
#include "convert/carga/convcmd.h"

int main(int argc, char** argv) { return ProgramaCargador(argc, argv, FormatoCsb::V52); }
