// The corpus of effects in data/corpus: every pass of every effect, in each
// compile mode the effect names, passes the independent validator
// (glslangValidator, desktop GLSL 1.10, both stages linked) and compiles and
// links under Mesa.
#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gl_fixture.h"
#include "shader_test_util.h"

namespace {

namespace fs = std::filesystem;
using shadertest::Compiled;

using shadertest::readText;

// The compile modes a corpus effect is checked in: a comment line
// "// modes: 0 2" (the comment is removed before the compile), else -1.
std::vector<int> modesOf(const std::string& text)
{
    std::vector<int> modes;
    size_t at = text.find("// modes:");
    if (at == std::string::npos) return {-1};
    std::istringstream in(text.substr(at + 9, text.find('\n', at) - at - 9));
    int mode;
    while (in >> mode) modes.push_back(mode);
    return modes;
}

// The SIZEDEST requests a corpus effect is also checked with: a comment line
// "// requests: sizedest0 sizedest1" (1 and 2 of the request word); every
// effect is checked without them too.
std::vector<int> requestsOf(const std::string& text)
{
    size_t at = text.find("// requests:");
    if (at == std::string::npos) return {0};
    std::string line = text.substr(at, text.find('\n', at) - at);
    int requests =
        (line.find("sizedest0") != std::string::npos ? 1 : 0) | (line.find("sizedest1") != std::string::npos ? 2 : 0);
    return {0, requests};
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// glslangValidator's verdict on the two stages of a pass, and its output.
int validate(const fs::path& vertex, const fs::path& fragment, std::string* output)
{
    std::string command = "glslangValidator -d -l '" + vertex.string() + "' '" + fragment.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShaderCorpus : public shadertest::GlContext {};

TEST_F(ShaderCorpus, EveryPassValidatesAndLinks)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(KRU_TEST_DATA_DIR) / "corpus"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    char pattern[] = "/tmp/kru_shader_corpus_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path folder(pattern);
    for (const fs::path& file : files) {
        std::string text = readText(file);
        for (int mode : modesOf(text)) {
            for (int requests : requestsOf(text)) {
                Compiled r(text, mode, kShaderFlagsGL, requests);
                std::string name = file.filename().string() + " mode " + std::to_string(mode) + " requests " +
                                   std::to_string(requests);
                ASSERT_TRUE(r.ok) << name << ": " << r.message();
                int passes = getShaderPassCount(r.c);
                EXPECT_GE(passes, 1) << name;
                for (int p = 0; p < passes; p++) {
                    std::string vertex = r.vertex(p), fragment = r.fragment(p);
                    ASSERT_NE(fragment, "(null)") << name;
                    fs::path v = folder / ("pass" + std::to_string(p) + ".vert");
                    fs::path f = folder / ("pass" + std::to_string(p) + ".frag");
                    writeText(v, vertex);
                    writeText(f, fragment);
                    std::string output;
                    EXPECT_EQ(validate(v, f, &output), 0) << name << " pass " << p << "\n"
                                                          << output << "\n"
                                                          << vertex << "\n"
                                                          << fragment;
                    std::string log;
                    GLuint program = buildProgram(vertex.c_str(), fragment.c_str(), &log);
                    EXPECT_NE(program, 0u) << name << " pass " << p << "\n" << log;
                    if (program) glDeleteProgram(program);
                }
            }
        }
    }
    fs::remove_all(folder);
}

}  // namespace
