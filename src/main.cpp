/*
 * Hands the command line to run_program and returns its result as the process exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return drelk::run_program(argc, argv); }
