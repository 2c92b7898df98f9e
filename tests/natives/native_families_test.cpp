// Every family file against the binding table: each built body is bound to
// its records (and to every record of the same routine), and each record is
// built, a constant stub or a placeholder, with the counts kru-natives reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "bindings/native_records.h"
#include "bindings/script_bindings.h"
#include "natives/native_bodies.h"

namespace {

// Returns the address of whichever routine the record has, the program routine when the first two
// are null. The common pointer type lets routines of different signatures be compared; the result
// is never called.
const void* routineOf(const ScriptBinding& r)
{
    if (r.intRoutine) return reinterpret_cast<const void*>(r.intRoutine);
    if (r.floatRoutine) return reinterpret_cast<const void*>(r.floatRoutine);
    return reinterpret_cast<const void*>(r.programRoutine);
}

// Tries the kinds in the same order as the overload for records, so a record and a body holding
// the same routine give the same address.
const void* routineOf(const NativeBody& b)
{
    if (b.intRoutine) return reinterpret_cast<const void*>(b.intRoutine);
    if (b.floatRoutine) return reinterpret_cast<const void*>(b.floatRoutine);
    return reinterpret_cast<const void*>(b.programRoutine);
}

const void* placeholderOf(const NativeRecordInfo& info)
{
    if (info.intPlaceholder) return reinterpret_cast<const void*>(info.intPlaceholder);
    if (info.floatPlaceholder) return reinterpret_cast<const void*>(info.floatPlaceholder);
    return reinterpret_cast<const void*>(info.programPlaceholder);
}

// Equality lets EXPECT_EQ compare single counts and whole maps of them, and PrintTo gives the
// numbers in a failure message.
struct Counts {
    int built = 0, stubs = 0, missing = 0;
    bool operator==(const Counts& o) const { return built == o.built && stubs == o.stubs && missing == o.missing; }
};

void PrintTo(const Counts& c, std::ostream* os)
{
    *os << c.built << " built, " << c.stubs << " stubs, " << c.missing << " not built";
}

// Returns null for a file that no family has; callers must check.
const NativeFamily* familyOf(const char* file)
{
    int count = 0;
    const NativeFamily* const* families = nativeFamilies(&count);
    for (int f = 0; f < count; f++)
        if (std::strcmp(families[f]->file, file) == 0) return families[f];
    return nullptr;
}

class NativeFamilies : public ::testing::Test {
protected:
    // Registration runs once before the first test, because every test here reads the routines out
    // of the binding table.
    static void SetUpTestSuite() { registerScriptBindings(); }
};

TEST_F(NativeFamilies, EveryBodyIsBoundToItsRecords)
{
    int count = 0;
    const NativeFamily* const* families = nativeFamilies(&count);
    int bodies = 0;
    for (int f = 0; f < count; f++) {
        const NativeFamily& family = *families[f];
        EXPECT_EQ(std::strncmp(family.file, "natives/", 8), 0) << family.file;
        for (int b = 0; b < family.count; b++) {
            const NativeBody& body = family.bodies[b];
            int records = 0;
            // The search goes through all records without stopping at a match, since several may
            // carry the same signature and each must have this body.
            for (int i = 0; i < kScriptNativeCount; i++) {
                const NativeRecordInfo* info = nativeRecordInfo(i);
                if (std::strcmp(info->signature, body.signature) != 0) continue;
                records++;
                const ScriptBinding& r = *scriptNativeAt(i);
                EXPECT_EQ(r.intRoutine, body.intRoutine) << body.signature;
                EXPECT_EQ(r.floatRoutine, body.floatRoutine) << body.signature;
                EXPECT_EQ(r.programRoutine, body.programRoutine) << body.signature;
                EXPECT_STREQ(nativeRecordBodyFile(i), family.file) << body.signature;
                // Every record of the routine runs the body too.
                for (int k = 0; k < kScriptNativeCount; k++)
                    if (nativeRecordInfo(k)->owner == info->owner) {
                        // Records with the same owner share one routine, so a body written for one
                        // signature must also show up under the others.
                        EXPECT_EQ(routineOf(*scriptNativeAt(k)), routineOf(body)) << nativeRecordInfo(k)->signature;
                        EXPECT_NE(nativeRecordBodyFile(k), nullptr) << nativeRecordInfo(k)->signature;
                    }
            }
            // A body whose signature matches no record would never be called; a misspelt signature
            // ends up here.
            EXPECT_GE(records, 1) << body.signature << " in " << family.file;
            bodies++;
        }
    }
    // An empty list of families would pass the loops without checking anything.
    EXPECT_GT(bodies, 0);
}

// Each record is built, a constant stub or a placeholder; the counts per file
// and in all, checked record by record here, are what kru-natives prints.
std::map<std::string, Counts> countsByFile(Counts* total)
{
    std::map<std::string, Counts> byFile;
    for (int i = 0; i < kScriptNativeCount; i++) {
        const NativeRecordInfo& info = *nativeRecordInfo(i);
        const ScriptBinding& r = *scriptNativeAt(i);
        const char* file = nativeRecordBodyFile(i);
        switch (nativeRecordStatus(i)) {
        case kNativeBuilt: {
            EXPECT_NE(file, nullptr) << info.signature;
            EXPECT_EQ(info.stub, kNotStub) << info.signature;
            // The routine is a body of that file, made for a record of the same routine.
            const NativeFamily* family = file ? familyOf(file) : nullptr;
            // The status alone is not trusted: the bound routine must be found among the bodies of
            // the file named for the record.
            bool found = false;
            for (int b = 0; family && b < family->count; b++)
                found = found || routineOf(family->bodies[b]) == routineOf(r);
            EXPECT_TRUE(found) << info.signature;
            byFile[file].built++;
            total->built++;
            break;
        }
        case kNativeConstantStub: {
            EXPECT_NE(file, nullptr) << info.signature;
            ScriptVariable cells[kScriptMaxParams] = {};
            if (info.stub == kStubOneFloat) {
                EXPECT_EQ(r.floatRoutine, &stubReturnOneFloat) << info.signature;
                // The stub is called only after its address matched, so a wrong or null routine
                // fails the check above without being run.
                if (r.floatRoutine == &stubReturnOneFloat) {
                    EXPECT_EQ(r.floatRoutine(cells), 1.0f);
                }
            } else {
                // Whatever is neither the float stub nor the one stub is expected to return zero.
                ScriptIntRoutine constant = info.stub == kStubOne ? &stubReturnOne : &stubReturnZero;
                EXPECT_EQ(r.intRoutine, constant) << info.signature;
                if (r.intRoutine == constant) {
                    EXPECT_EQ(r.intRoutine(cells), info.stub == kStubOne ? 1 : 0);
                }
            }
            byFile[file].stubs++;
            total->stubs++;
            break;
        }
        case kNativePlaceholder: {
            EXPECT_EQ(file, nullptr) << info.signature;
            // The placeholder is looked up through the owner, because records of one routine share
            // the owner's placeholder instead of each having its own.
            EXPECT_EQ(routineOf(r), placeholderOf(*nativeRecordInfo(info.owner))) << info.signature;
            // A placeholder has no file to be counted under, so it goes only into the total, and
            // missing stays 0 in every entry of the map.
            total->missing++;
            break;
        }
        default: ADD_FAILURE() << "no status: " << info.signature;
        }
        // A body that only returns a constant is a constant stub, never "built".
        if (nativeRecordStatus(i) == kNativeBuilt) {
            // The stubs are compared by address, so a record bound to one of them can't be counted
            // as built.
            EXPECT_NE(r.intRoutine, &stubReturnZero) << info.signature;
            EXPECT_NE(r.intRoutine, &stubReturnOne) << info.signature;
            EXPECT_NE(r.floatRoutine, &stubReturnOneFloat) << info.signature;
        }
    }
    return byFile;
}

TEST_F(NativeFamilies, EveryRecordIsBuiltAConstantStubOrAPlaceholder)
{
    Counts total;
    std::map<std::string, Counts> byFile = countsByFile(&total);
    // A record with an unknown status is added to no count, and the sum then falls short of the
    // table.
    EXPECT_EQ(total.built + total.stubs + total.missing, kScriptNativeCount);
    int count = 0;
    const NativeFamily* const* families = nativeFamilies(&count);
    // Indexing the map creates a zero entry for a family without records, so such a family fails
    // the comparison.
    for (int f = 0; f < count; f++) EXPECT_GT(byFile[families[f]->file].built + byFile[families[f]->file].stubs, 0);
}

TEST_F(NativeFamilies, KruNativesReportsTheSameCounts)
{
    Counts total;
    std::map<std::string, Counts> byFile = countsByFile(&total);

    FILE* tool = popen(KRU_NATIVES_TOOL, "r");
    ASSERT_NE(tool, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, tool)) > 0) output.append(buffer, n);
    // The pipe is read to its end before closing, so the tool can finish writing, and pclose then
    // gives its exit status.
    ASSERT_EQ(pclose(tool), 0) << output;

    // Sections: files with bodies, then unbuilt records by name family.
    std::map<std::string, Counts> toolFiles;
    Counts toolTotal;
    int section = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A rfind from position 0 that returns 0 is a test for a prefix. From this heading on,
        // labels are name families and no longer files.
        if (line.rfind("not built yet", 0) == 0) section = 1;
        std::istringstream words(line);
        std::string label;
        Counts c;
        // This label has two words, so the general parse below would read "records" where it
        // expects a number. The 13 characters of the label are cut off first.
        if (line.rfind("total records", 0) == 0) {
            std::istringstream rest(line.substr(13));
            rest >> toolTotal.built >> toolTotal.stubs >> toolTotal.missing;
            continue;
        }
        // Headings and other lines that are not a word followed by three numbers fail to parse and
        // are skipped.
        if (!(words >> label >> c.built >> c.stubs >> c.missing)) continue;
        if (section == 0) toolFiles[label] = c;
    }
    // The maps must match entry for entry, so the tool has to list the same files and print 0 in
    // the third column for each.
    EXPECT_EQ(toolFiles, byFile);
    EXPECT_EQ(toolTotal, total);
    EXPECT_NE(output.find("constant stubs"), std::string::npos) << output;
}

}  // namespace
