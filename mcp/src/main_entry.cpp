/*
 * Program entry point: runs the MCP server on standard input and output and returns its status.
 */
#include "server.hpp"

int main() { return tarnwick::mcp::mcp_main(); }
