#include "host/HostApp.h"

int main(int argc, char** argv) { return qse::RunHost(argc, argv); }
