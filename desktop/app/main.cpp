/*
 * Entry point: runs the program under the fixed per-user lock name.
 */
#include "desktop/app/Program.hpp"
#include "desktop/app/SingleInstance.hpp"

int main() { return runProgram(singleInstanceName); }
