// SPDX-License-Identifier: MIT
// The installed `morph` command. The program looks for its driver file in
// the directory it runs in, so the command enters the installed data
// directory and replaces itself there with the program, which keeps the
// arguments (ignored), the standard descriptors, the signals and the exit
// status of a run started by hand in that directory.
//
// Both places are found from this executable's own location as the kernel
// reports it (/proc/self/exe), never from argv[0], PATH or the environment,
// so the installed tree can be moved as a whole (any prefix) and nobody
// starting the command can point it elsewhere. MORPH_PROGRAM_FROM_BIN and
// MORPH_DATA_FROM_BIN are relative paths from the installed bin directory,
// fixed by the build.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The directory that holds this executable, without a trailing slash; empty
// when the kernel does not say.
std::string OwnDirectory() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return "";
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);  // cut short: try again with more room
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// `relative` (as "../share/morph") from `dir`, its leading ".." taken off
// `dir`, so that messages name the plain path.
std::string Beside(std::string dir, std::string_view relative) {
    while (relative.substr(0, 3) == "../" && dir.rfind('/') != std::string::npos) {
        dir.erase(dir.rfind('/'));
        relative.remove_prefix(3);
    }
    return dir + "/" + std::string(relative);
}

}  // namespace

int main(int, char** argv) {
    const std::string bin = OwnDirectory();
    if (bin.empty()) {
        std::fprintf(stderr, "morph: cannot find where the command is installed: %s\n",
                     std::strerror(errno));
        return 127;
    }
    const std::string data = Beside(bin, MORPH_DATA_FROM_BIN);
    const std::string program = Beside(bin, MORPH_PROGRAM_FROM_BIN);
    if (chdir(data.c_str()) != 0) {
        std::fprintf(stderr, "morph: cannot enter %s, where the driver file is installed: %s\n",
                     data.c_str(), std::strerror(errno));
        return 127;
    }
    execv(program.c_str(), argv);
    std::fprintf(stderr, "morph: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
