// descargador52: the unload converter of CSB layout 5.2.
#include "convert/descarga/descargador.h"

int main(int argc, char** argv) { return ProgramaDescargador(argc, argv, LayoutCsb::V52); }
