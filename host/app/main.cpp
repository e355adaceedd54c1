/*
 * Passes the command line to runHost, whose result becomes the exit status.
 */
#include "host_app.hpp"

int main(int argc, char** argv) { return orvani::app::runHost(argc, argv); }
