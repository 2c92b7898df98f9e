// Runs the test host (the player host with the tests' engine) in the
// simulated headset with a settings text, and reads back what it left: exit
// code, standard output and error, the runtime's call log and its dumps.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gl_child_environment.h"

struct HostRun {
    std::string dir;  // the run's folder: settings, log, dumps, output
    int exitCode = -1;
    std::string out, err, log;
};

inline std::string readTextFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Run folders live until the test program ends.
inline std::vector<std::string>& runFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

inline void removeRunFolders()
{
    for (const std::string& folder : runFolders()) {
        std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
    }
}

inline std::string newRunFolder()
{
    char name[] = "/tmp/kru_host_XXXXXX";
    if (!mkdtemp(name)) return std::string("/tmp");
    if (runFolders().empty()) std::atexit(removeRunFolders);
    runFolders().push_back(name);
    return name;
}

// A run ends by the scene's own stop or the headset's frame count; this limit
// only ends a hung one, far above what a busy two-core machine needs (and below
// the test's own timeout).
constexpr int kHostRunLimitSeconds = 240;

// The command line of a run in the background or foreground.
inline std::string hostCommand(const HostRun& run, const std::string& settings, const std::string& args,
                               const std::string& binary = KRU_TEST_HOST)
{
    {
        std::ofstream f(run.dir + "/headset.conf");
        f << settings << "\ncall_log " << run.dir << "/calls.log\ndump_dir " << run.dir << "\n";
    }
    return std::string(kGlChildEnvironment) + "KRU_VR_SIM='" + run.dir + "/headset.conf' timeout -k 5 " +
           std::to_string(kHostRunLimitSeconds) + " '" + binary + "' " + args + " > '" + run.dir + "/out.txt' 2> '" +
           run.dir + "/err.txt'; echo $? > '" + run.dir + "/rc.txt'";
}

inline void collectRun(HostRun* run)
{
    run->exitCode = std::atoi(readTextFile(run->dir + "/rc.txt").c_str());
    run->out = readTextFile(run->dir + "/out.txt");
    run->err = readTextFile(run->dir + "/err.txt");
    run->log = readTextFile(run->dir + "/calls.log");
}

inline HostRun runHost(const std::string& settings, const std::string& args = "",
                       const std::string& binary = KRU_TEST_HOST, const std::string& folder = "")
{
    HostRun run;
    run.dir = folder.empty() ? newRunFolder() : folder;
    std::string command = hostCommand(run, settings, args, binary);
    if (std::system(command.c_str()) == -1) return run;
    collectRun(&run);
    return run;
}

inline int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

// The log's lines of one frame, without the frame number.
inline std::vector<std::string> frameCalls(const std::string& log, int frame)
{
    std::vector<std::string> calls;
    std::istringstream lines(log);
    std::string line, prefix = std::to_string(frame) + " ";
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0) calls.push_back(line.substr(prefix.size()));
    return calls;
}

struct PpmImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // top row first
    bool ok() const { return width > 0 && height > 0; }
    int at(int x, int y, int channel) const { return rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + channel]; }
    bool is(int x, int y, int r, int g, int b) const
    {
        return at(x, y, 0) == r && at(x, y, 1) == g && at(x, y, 2) == b;
    }
};

inline PpmImage readPpm(const std::string& path)
{
    PpmImage image;
    std::string data = readTextFile(path);
    std::istringstream in(data);
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> image.width >> image.height >> maxValue) || magic != "P6" || maxValue != 255)
        return PpmImage();
    in.get();
    size_t size = size_t(image.width) * size_t(image.height) * 3;
    image.rgb.resize(size);
    in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(size));
    if (size_t(in.gcount()) != size) return PpmImage();
    return image;
}
