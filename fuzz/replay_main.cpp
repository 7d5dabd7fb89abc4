// Replays fuzz inputs without libFuzzer: every file given, or every file in a
// directory given, is fed once to the target's LLVMFuzzerTestOneInput, each
// in a child process of its own, so that one broken invariant (an abort)
// does not hide the next. Fails when any input failed, naming them all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined gives false and is treated as a file, to be reported when opening it fails.
bool isDirectory(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Lists one level only: subdirectories are left out, not descended into. A directory that cannot
// be opened yields an empty list.
std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            // Drops "." and ".." along with hidden files.
            if (name.empty() || name[0] == '.')
                continue;
            const std::string path = dir + "/" + name;
            if (!isDirectory(path))
                files.push_back(path);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs once in the parent, before the arguments are read because it may change them; each
    // child inherits the resulting state through fork.
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (isDirectory(path)) {
            const std::vector<std::string> inside = filesIn(path);
            files.insert(files.end(), inside.begin(), inside.end());
        } else {
            files.push_back(path);
        }
    }
    // Exit code 2 means nothing was there to replay, as with an empty directory; 1 means that some
    // input failed.
    if (files.empty()) {
        std::fprintf(stderr, "replay: no input files given (a corpus directory or files)\n");
        return 2;
    }
    std::vector<std::string> failed;
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            failed.push_back(path);
            continue;
        }
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        // Flushed before fork so that the child inherits no pending output to print a second time.
        std::fflush(stderr);
        const pid_t child = ::fork();
        // The child reports success simply by reaching _exit(0), which skips the exit handlers and
        // static destructors inherited from the parent.
        if (child == 0) {
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            std::fflush(stderr);
            ::_exit(0);
        }
        int status = 0;
        // The order matters: status is meaningful only after fork and waitpid succeeded, and the
        // exit code only after a normal exit. An abort ends the child by a signal, so WIFEXITED is
        // false and the input counts as failed.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "replay: FAILED %s\n", path.c_str());
            failed.push_back(path);
        }
    }
    if (!failed.empty()) {
        std::fprintf(stderr, "replay: %zu of %zu inputs failed:\n", failed.size(), files.size());
        for (const std::string &path : failed)
            std::fprintf(stderr, "  %s\n", path.c_str());
        return 1;
    }
    std::fprintf(stderr, "replay: %zu inputs, all passed\n", files.size());
    return 0;
}
