#include "server/maquina/estados_recepcion.h"

#include "server/maquina/estados_emision.h"
#include "server/maquina/maquina_estados.h"

namespace qvn::srv {

void AgregaEstados_Recepcion(MaquinaEstados_Transmision& maquina) {
  maquina.AgregaEstado(std::make_unique<Estado_Cierre>(maquina));
}

}  // namespace qvn::srv
