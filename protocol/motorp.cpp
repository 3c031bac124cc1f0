// motorp: the protocol engine.
#include "protocol/motor.h"

int main(int argc, char** argv) { return MotorMain(argc, argv, "motorp", nullptr); }
