// Prints a unit text exactly as the helper's installer writes it, for the installation's layout
// test to compare with the installed file.
//   installer_unit_text socket|service
#include <cstdio>
#include <cstring>

#include <quorvane/systemd_units.h>

int main(int argc, char** argv) {
    using namespace quorvane::installer;
    const char* text = nullptr;
    if (argc == 2 && std::strcmp(argv[1], "socket") == 0)
        text = kSocketUnitText;
    else if (argc == 2 && std::strcmp(argv[1], "service") == 0)
        text = kServiceUnitText;
    if (text == nullptr) {
        std::fputs("usage: installer_unit_text socket|service\n", stderr);
        return 2;
    }
    return std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
