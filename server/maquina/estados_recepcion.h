// The states of a reception machine.
#pragma once

namespace qvn::srv {

class MaquinaEstados_Transmision;

// Files the reception states in the machine.
void AgregaEstados_Recepcion(MaquinaEstados_Transmision& maquina);

}  // namespace qvn::srv
