// descargador41: the unload converter of CSB layout 4.1.
#include "convert/descarga/descargador.h"

int main(int argc, char** argv) { return ProgramaDescargador(argc, argv, LayoutCsb::V41); }
