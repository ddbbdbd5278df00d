// SPDX-License-Identifier: MIT
// Runs fuzz targets over stored inputs where libFuzzer is not linked in (any
// compiler): every file named, or every file in a folder named.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

// Reads each input whole into memory and hands it once to the target linked in under this name.
// The target's return value is ignored, so a broken rule shows as the abort that ends the process,
// and later inputs do not run.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size);

namespace {

bool RunFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    // An empty file still runs, with size 0 and a data pointer that may be null.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "%s: not found\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!RunFile(argv[i]))
                return 1;
            ++runs;
            continue;
        }
        DIR *dir = opendir(argv[i]);
        if (dir == nullptr)
            return 1;
        while (const dirent *entry = readdir(dir)) {
            const std::string path = std::string(argv[i]) + "/" + entry->d_name;
            // Drops "." and ".." along with subfolders, which are not descended into; stat follows
            // links, so a link to a regular file runs.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                if (!RunFile(path))
                    return 1;
                ++runs;
            }
        }
        closedir(dir);
    }
    printf("%d inputs ran\n", runs);
    // No arguments or an empty folder gives 1, so a run that tested nothing cannot pass.
    return runs > 0 ? 0 : 1;
}
