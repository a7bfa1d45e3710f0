// pyl71-completion: writes the bash completion of pyl71, made from its command
// table, into the file it is given (at build time).
#include "CommandTable.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: pyl71-completion FILE\n", stderr);
        return 2;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << pyl71cli::bashCompletion();
    file.close();
    if (!file) {
        std::fprintf(stderr, "pyl71-completion: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
