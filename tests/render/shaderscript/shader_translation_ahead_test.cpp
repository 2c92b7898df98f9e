// Translations made ahead on threads of their own: each record a compile
// takes is the one the compile would have made itself (program texts, pass
// count, error text), the tunables the threads read are those of the start,
// and a compile takes only the record of its own request, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render/shaderscript/shader_translation_ahead.h"
#include "shader_test_util.h"

namespace fs = std::filesystem;

namespace {

using shadertest::readText;

// Every text of the corpus, in name order, and two that fail.
std::vector<std::string> corpusTexts()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(KRU_TEST_DATA_DIR) / "corpus"))
        if (entry.path().extension() == ".fx") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    for (const fs::path& f : files) texts.push_back(readText(f));
    texts.push_back("[TECHNIQUE]\n[PASS]\n[SHADER]\nr0 = undefined_name_here(v0);\n");
    texts.push_back("[TECHNIQUE]\n[PASS]\n[SHADER]\nr0 = (v0;\n");
    return texts;
}

// What one record says: its answer, its passes' program texts, its message.
std::string describe(ShaderCompiler* c, bool compiled, const std::string& source)
{
    std::string out = compiled ? "compiled\n" : "refused\n";
    char message[2048];
    formatShaderErrorText(c, source.c_str(), message, (int)sizeof message);
    out += std::string("message: ") + message + "\n";
    const int passes = getShaderPassCount(c);
    out += "passes " + std::to_string(passes) + "\n";
    for (int p = 0; compiled && p < passes; p++) {
        char* vertex = getVertexProgramText(c, p);
        char* fragment = getFragmentProgramText(c, p);
        out += std::string(vertex ? vertex : "(null)") + "\n--\n" + (fragment ? fragment : "(null)") + "\n==\n";
        free(vertex);
        free(fragment);
    }
    return out;
}

// The translation's own program texts must be the record's.
std::string describeTranslation(ShaderTranslation& t, const std::string& source, int textPasses)
{
    std::string out = describe(t.compiler, t.compiled, source);
    const int passes = getShaderPassCount(t.compiler);
    for (int p = 0; p < kShaderTranslationTextPasses; p++) {
        const bool expected = t.compiled && shaderWritesGlsl(t.compiler) && p < passes && p < textPasses;
        if (!expected) {
            EXPECT_EQ(t.programTexts[p][0], nullptr) << p;
            EXPECT_EQ(t.programTexts[p][1], nullptr) << p;
            continue;
        }
        EXPECT_NE(t.programTexts[p][0], nullptr) << p;
        char* vertex = getVertexProgramText(t.compiler, p);
        char* fragment = getFragmentProgramText(t.compiler, p);
        EXPECT_STREQ(t.programTexts[p][0], vertex) << p;
        if (fragment || t.programTexts[p][1]) {
            EXPECT_STREQ(t.programTexts[p][1] ? t.programTexts[p][1] : "", fragment ? fragment : "") << p;
        }
        free(vertex);
        free(fragment);
        out += std::string("texts of pass ") + std::to_string(p) + "\n";
    }
    return out;
}

// The tunables as a test leaves them: empty, so later translations read the defaults.
struct TunablesBack {
    ~TunablesBack()
    {
        fsrSharpnessText[0] = 0;
        sampleBumpyText[0] = 0;
        finishShaderTranslationsAhead();
    }
};

// Waits (as long as it takes) until the threads have finished n translations.
void waitForTranslations(int n)
{
    while (shaderTranslationAheadCounts().translated < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ShaderTranslationRequest requestOf(const std::string& text, int sizes = 0, int textPasses = 0)
{
    ShaderTranslationRequest r;
    r.text = text.c_str();
    r.mode = -1;
    r.flags = kShaderFlagsGL;
    r.sizeDest0Wanted = (sizes & 1) != 0;
    r.sizeDest1Wanted = (sizes & 2) != 0;
    r.programTextPasses = textPasses;
    return r;
}

// With the default tunables and with others set before the start, on one to
// four threads: every record taken reads as the calling thread's own
// translation of the same request.
TEST(TranslationsAhead, EveryRecordTakenIsTheOneTheCallingThreadWouldMake)
{
    TunablesBack back;
    const std::vector<std::string> texts = corpusTexts();
    ASSERT_GE(texts.size(), 20u);
    struct Case {
        const char* sharpness;
        const char* bumpy;
        int threads;
    };
    for (const Case& k : {Case{"", "", 1}, Case{"0.125", "0.375", 4}, Case{"", "0.25", 2}}) {
        std::snprintf(fsrSharpnessText, kShaderTunableTextSize, "%s", k.sharpness);
        std::snprintf(sampleBumpyText, kShaderTunableTextSize, "%s", k.bumpy);
        std::vector<ShaderTranslationRequest> requests;
        for (const std::string& t : texts) requests.push_back(requestOf(t));
        for (const std::string& t : texts) requests.push_back(requestOf(t, 3, 1));  // the size requests matter too
        for (const std::string& t : texts) requests.push_back(requestOf(t, 0, kShaderTranslationTextPasses));
        ASSERT_TRUE(startShaderTranslationsAhead(requests.data(), int(requests.size()), k.threads));
        waitForTranslations(int(requests.size()));
        // The records of the threads, in turn; then the same translations here.
        std::vector<std::string> ahead;
        bool sawSharpness = false;
        int refused = 0;
        for (size_t i = 0; i < requests.size(); i++) {
            ShaderTranslation t;
            ASSERT_TRUE(takeShaderTranslationAhead(requests[i], &t)) << i;
            ahead.push_back(describeTranslation(t, texts[i % texts.size()], requests[i].programTextPasses));
            releaseShaderTranslation(&t);
            EXPECT_EQ(t.compiler, nullptr);
        }
        const ShaderTranslationAheadCounts counts = shaderTranslationAheadCounts();
        EXPECT_EQ(counts.held, int(requests.size()));
        EXPECT_EQ(counts.taken, int(requests.size()));
        EXPECT_EQ(counts.translated, int(requests.size()));
        finishShaderTranslationsAhead();
        for (size_t i = 0; i < requests.size(); i++) {
            ShaderTranslation t = translateShaderRequest(requests[i]);
            const std::string here = describeTranslation(t, texts[i % texts.size()], requests[i].programTextPasses);
            releaseShaderTranslation(&t);
            EXPECT_EQ(ahead[i], here) << "request " << i << " on " << k.threads << " threads";
            if (k.sharpness[0] && here.find(k.sharpness) != std::string::npos) sawSharpness = true;
            if (here.rfind("refused", 0) == 0) refused++;
        }
        // The corpus has programs that spell the sharpness: the copies were read.
        if (k.sharpness[0]) {
            EXPECT_TRUE(sawSharpness);
        }
        EXPECT_GE(refused, 2);  // the failing texts fail ahead as here, with the same message
        EXPECT_EQ(std::string(fsrSharpnessText), k.sharpness[0] ? k.sharpness : "0.0025");
    }
}

// A compile takes only its own request's record, once; a request not begun
// when its compile asks is left to that compile; tunables changed since the
// start refuse the records; and finishing frees what nobody took.
TEST(TranslationsAhead, ACompileTakesOnlyItsOwnRequestOnceAndWithTheSameTunables)
{
    TunablesBack back;
    const std::vector<std::string> texts = corpusTexts();
    const std::string copy = texts[0];  // the same text at another address
    std::vector<ShaderTranslationRequest> requests;
    for (const std::string& t : texts) requests.push_back(requestOf(t));
    ASSERT_TRUE(startShaderTranslationsAhead(requests.data(), int(requests.size()), 1));
    EXPECT_FALSE(startShaderTranslationsAhead(requests.data(), int(requests.size()), 1));  // one set at a time
    waitForTranslations(1);  // the thread takes the requests in order: the first is made

    ShaderTranslation t;
    ShaderTranslationRequest other = requests[0];
    other.text = copy.c_str();
    EXPECT_FALSE(takeShaderTranslationAhead(other, &t));
    for (int change = 0; change < 5; change++) {
        ShaderTranslationRequest r = requests[0];
        if (change == 0) r.mode = 0;
        if (change == 1) r.flags ^= 0x4000;
        if (change == 2) r.sizeDest0Wanted = 1;
        if (change == 3) r.sizeDest1Wanted = 1;
        if (change == 4) r.programTextPasses = 2;
        EXPECT_FALSE(takeShaderTranslationAhead(r, &t)) << change;
    }
    EXPECT_TRUE(takeShaderTranslationAhead(requests[0], &t));
    ASSERT_NE(t.compiler, nullptr);
    releaseShaderTranslation(&t);
    EXPECT_FALSE(takeShaderTranslationAhead(requests[0], &t));  // once
    EXPECT_EQ(t.compiler, nullptr);

    // The last request, asked at once: taken finished, or left to its compile
    // and then never translated by the thread.
    const ShaderTranslationRequest& last = requests.back();
    const bool tookLast = takeShaderTranslationAhead(last, &t);
    releaseShaderTranslation(&t);

    // New tunables: no record is taken any more, and each is freed.
    std::snprintf(fsrSharpnessText, kShaderTunableTextSize, "0.5");
    EXPECT_FALSE(takeShaderTranslationAhead(requests[1], &t));
    EXPECT_EQ(t.compiler, nullptr);
    finishShaderTranslationsAhead();  // frees the records left (the leak checker would say otherwise)
    const ShaderTranslationAheadCounts counts = shaderTranslationAheadCounts();
    EXPECT_EQ(counts.taken, tookLast ? 2 : 1);
    if (!tookLast) {
        EXPECT_LE(counts.translated, int(requests.size()) - 1);
    }
    EXPECT_FALSE(takeShaderTranslationAhead(requests[2], &t));  // nothing held after the finish

    // A new set can start after the finish.
    fsrSharpnessText[0] = 0;
    ASSERT_TRUE(startShaderTranslationsAhead(requests.data(), 1, 1));
    waitForTranslations(1);
    EXPECT_TRUE(takeShaderTranslationAhead(requests[0], &t));
    releaseShaderTranslation(&t);
    EXPECT_FALSE(startShaderTranslationsAhead(requests.data(), 0, 1));
}

// Two threads scanning at once each read into buffers of their own: the
// piece this thread read stays as it read it, and each thread's pieces are
// its own while the other reads.
TEST(TranslationsAhead, ThreadsScanIntoBuffersOfTheirOwn)
{
    int cursor = 0;
    char* mine = strNextWord("alpha beta", &cursor);
    ASSERT_NE(mine, nullptr);
    int wrong[2] = {};
    char* theirs[2] = {};
    std::atomic<int> ready{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([t, &wrong, &theirs, &ready, &done] {
            ready++;
            while (ready.load() < 2) std::this_thread::yield();  // both read at once
            const char* expected = t == 0 ? "gamma" : "epsilon";
            for (int round = 0; round < 2000; round++) {
                int at = 0;
                char* word = strNextWord(t == 0 ? "gamma delta" : "epsilon zeta", &at);
                if (round == 0) theirs[t] = word;
                if (!word || std::strcmp(word, expected) != 0) wrong[t]++;
            }
            done++;
            while (done.load() < 2) std::this_thread::yield();  // neither ends while the other reads
        });
    for (std::thread& t : threads) t.join();
    EXPECT_STREQ(mine, "alpha");
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    EXPECT_NE(theirs[0], mine);
    EXPECT_NE(theirs[1], mine);
    EXPECT_NE(theirs[0], theirs[1]);  // both threads were alive at once
}

}  // namespace
