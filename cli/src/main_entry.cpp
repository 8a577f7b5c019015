/*
 * Process entry: passes the arguments to cli_main, which ends the process.
 */
#include "main.hpp"

int main(int argc, char **argv) { tarnwick::cli::cli_main(argc, argv); }
