// The Center's entry point; the server itself lives in src/center.
#include <string>
#include <vector>

#include "center/CenterMain.h"

int main(int argc, char** argv) { return runCenter(std::vector<std::string>(argv, argv + argc)); }
