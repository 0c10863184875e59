#include "desktop/app/Program.hpp"

int main() { return runProgram(); }
