// Compiles every public header on its own, so a header that does not stand
// alone breaks the build here first.
#include "platform/perfil/id_transporte.h"
#include "platform/perfil/item_lista_perfil_g.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"
#include "platform/perfil/perfil_local.h"
#include "platform/perfil/perfil_sesion.h"
#include "platform/perfil/registro_busqueda_sesion.h"
#include "platform/perfil/registro_departamento.h"
#include "platform/perfil/registro_fichero_g.h"
#include "platform/perfil/registro_perfil_g.h"
