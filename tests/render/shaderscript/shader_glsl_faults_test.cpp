// GLSL faults of the translation, each fixed line checked by hand and the
// whole pass by glslangValidator (desktop GLSL 1.10, both stages linked): a
// built-in into a masked destination, a one-component result moved into a
// vector, a dot product into a masked vector and in a condition, a sum with
// a call in a condition, the weight of mix, a constant named by a GLSL word.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shader_test_util.h"

namespace fs = std::filesystem;
using shadertest::Compiled;

namespace {

int validate(const std::string& vertex, const std::string& fragment, std::string* output)
{
    char pattern[] = "/tmp/kru_glsl_faults_XXXXXX";
    if (!mkdtemp(pattern)) return -1;
    fs::path folder(pattern);
    std::ofstream(folder / "pass.vert", std::ios::binary) << vertex;
    std::ofstream(folder / "pass.frag", std::ios::binary) << fragment;
    std::string command = "glslangValidator -d -l '" + (folder / "pass.vert").string() + "' '" +
                          (folder / "pass.frag").string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    int status = -1;
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
        status = pclose(pipe);
    }
    fs::remove_all(folder);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string effect(const char* defines, const char* diffuse)
{
    return std::string("[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[DEFINES]\nMATRIX MODEL;\nVECTOR VAR;\n") + defines +
           "\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\nn = iPos;\n" + diffuse +
           "\n[SHADER]\nOut = Diffuse;\n[END]\n";
}

}  // namespace

TEST(GlslFaults, FixedLinesValidate)
{
    if (access("/usr/bin/glslangValidator", X_OK) != 0) GTEST_SKIP() << "glslangValidator is not installed";
    struct Case {
        const char* what;
        const char* defines;
        const char* diffuse;
        const char* line;  // the fixed line of the vertex program
    };
    const Case cases[] = {
        // Was "r1.xyz.xyz = normalize( r0.xyz.xyz )" and "r1.xyz.w = 0.0".
        {"a built-in into a masked destination", "", "c.xyz = normalize(n.xyz);\nc.w = 1.0;\noDiffuse = c;",
         "  r1.xyz = normalize( r0.xyz );\n  r1.w = 1.0;\n"},
        {"normalize of a masked operand into a vector", "", "c = normalize(n.xyz);\noDiffuse = c;",
         "  r1.xyz = normalize( r0.xyz );\n  r1.w = 0.0;\n"},
        // Was "r11 = r11.x" and "r1 = r1.x".
        {"a one-component result into a vector", "", "r11 = abs(n.x);\nk = frac(n.y);\noDiffuse = r11 + k;",
         "  r11.x = abs( r0.x );\n  r11 = r11.xxxx;\n"},
        // Was "r1.xyz = dot(r0.xyz,VAR.xyz)".
        {"a dot product into a masked vector", "", "c.xyz = n | VAR;\nc.w = 1.0;\noDiffuse = c;",
         "  r1.xyz = vec3(dot(r0.xyz,VAR.xyz));\n"},
        // Was "if (r0|VAR>0.5)".
        {"a dot product in a condition", "", "c = VAR;\nif (n | VAR > 0.5) { c = n; }\noDiffuse = c;",
         "  if (dot(r0.xyz,VAR.xyz)>0.5)\n"},
        // Was a compile failure: "1.0-abs" undefined.
        {"a sum with a call in a condition", "", "c = VAR;\nif (1.0-abs(n.y) > 0.5) { c = n; }\noDiffuse = c;",
         "  if (1.0-abs(r0.y)>0.5)\n"},
        // Was "mix( r0.xyz , VAR.xyz , r1 )": a vec4 weight of vec3 values.
        {"the weight of mix", "", "t = VAR;\nc = n;\nc.xyz = mix(n.xyz, VAR.xyz, t);\noDiffuse = c;",
         "  r2.xyz =  mix( r0.xyz , VAR.xyz , r1.xyz  );\n"},
        // Was "const vec4 half = ...": half is a word GLSL reserves.
        {"a constant named half", "CONST half=0.5,0.5,0.5,0.5;", "oDiffuse = n * half;",
         "  gl_FrontColor = r0 * half_;\n"},
    };
    for (const Case& k : cases) {
        Compiled compiled(effect(k.defines, k.diffuse));
        ASSERT_TRUE(compiled.ok) << k.what << ": " << compiled.message();
        std::string vertex = compiled.vertex(0), fragment = compiled.fragment(0);
        EXPECT_NE(vertex.find(k.line), std::string::npos) << k.what << "\n" << vertex;
        std::string output;
        EXPECT_EQ(validate(vertex, fragment, &output), 0) << k.what << "\n" << output << vertex;
    }
    // The constant's declaration follows its spelling.
    Compiled half(effect("CONST half=0.5,0.5,0.5,0.5;", "oDiffuse = n * half;"));
    EXPECT_NE(half.vertex(0).find("const vec4 half_ = vec4( 0.50000000,0.50000000,0.50000000,0.50000000 );"),
              std::string::npos);
}
