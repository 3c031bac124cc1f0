# The configuration of the build that operators install, shared by the
# release build (scripts/build-release.sh) and the optimised leg of the test
# command (scripts/test.sh): sourced, it sets QVN_OPCIONES_RELEASE.
QVN_OPCIONES_RELEASE=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DQVN_SANITIZE=OFF)
