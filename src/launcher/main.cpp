#include <cstdio>

int main() {
    std::puts("TARVELO_V2: start-up is being built.");
    return 0;
}
