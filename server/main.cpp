#include "startup.h"

int main(int argc, char** argv) {
    return run_server(argc, argv);
}
