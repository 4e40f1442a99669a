// vexlo-extract's entry (cli/tool.h).
#include "cli/tool.h"

int main(int argc, char** argv) { return vexlo::cli::ToolMain(argc, argv); }
