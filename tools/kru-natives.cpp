// kru-natives: how far the native routines are built. Lists, per family
// file under natives/, the records whose body is built and the
// constant stubs (records that only return a constant); then the records
// without a body, by name family; then the parameter types of the run. With
// --missing, the signatures not built yet, one per line.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bindings/native_records.h"
#include "bindings/native_signature.h"
#include "bindings/script_bindings.h"

namespace {

struct Counts {
    int built = 0;
    int stubs = 0;  // constant stubs
    int missing = 0;
};

void printRow(const char* label, const Counts& c)
{
    printf("%-44s %7d %14d %10d\n", label, c.built, c.stubs, c.missing);
}

void printHeader(const char* label) { printf("%-44s %7s %14s %10s\n", label, "built", "constant stubs", "not built"); }

constexpr const char* kUsage = "usage: kru-natives [--missing]\n";

int usage(const char* argument)
{
    fprintf(stderr, "kru-natives: unknown argument %s\n%s", argument, kUsage);
    return 2;
}

int help()
{
    fputs(kUsage, stdout);
    fputs(
        "Per native family file under natives/: the records whose body is built and the constant stubs\n"
        "(records that only return a constant); then the records not built yet, by name family; then the\n"
        "parameter types of the whole run.\n"
        "  --missing  only the signatures not built yet, one a line\n",
        stdout);
    return 0;
}

// A heading and its rows; one line saying so when there are none.
void printGroup(const char* heading, const std::map<std::string, Counts>& rows)
{
    if (rows.empty()) {
        printf("\n%s none\n", heading);
        return;
    }
    printf("\n%s\n", heading);
    for (auto& [label, c] : rows) printRow(label.c_str(), c);
}

}  // namespace

int main(int argc, char** argv)
{
    bool listMissing = false;
    for (int a = 1; a < argc; a++) {
        if (strcmp(argv[a], "--help") == 0 || strcmp(argv[a], "-h") == 0) return help();
        if (strcmp(argv[a], "--missing") == 0) listMissing = true;
        else return usage(argv[a]);
    }
    registerScriptBindings();

    if (listMissing) {
        for (int i = 0; i < kScriptNativeCount; i++)
            if (!nativeRecordBodyFile(i)) printf("%s\n", nativeRecordInfo(i)->signature);
        return 0;
    }

    // Records with a body count under its file; the others under their name
    // family (first word).
    std::map<std::string, Counts> byFile;
    std::map<std::string, Counts> unbuiltByFamily;
    Counts total;
    for (int i = 0; i < kScriptNativeCount; i++) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        switch (nativeRecordStatus(i)) {
        case kNativeBuilt:
            byFile[nativeRecordBodyFile(i)].built++;
            total.built++;
            break;
        case kNativeConstantStub:
            byFile[nativeRecordBodyFile(i)].stubs++;
            total.stubs++;
            break;
        default:
            unbuiltByFamily[info->family].missing++;
            total.missing++;
            break;
        }
    }
    printHeader("family file");
    for (auto& [file, c] : byFile) printRow(file.c_str(), c);
    printGroup("not built yet, by name family:", unbuiltByFamily);
    printf("\n");
    printRow("total records", total);

    // Parameter types of the whole run, as the linker reads them.
    int byType[kNativeParamTypeCount] = {};
    int variadic = 0, unparsed = 0;
    for (int i = 0; i < kScriptNativeCount; i++) {
        NativeSignature sig;
        if (!parseNativeSignature(nativeRecordInfo(i)->signature, &sig) || !sig.paramsParsed) {
            unparsed++;
            continue;
        }
        variadic += sig.variadic;
        for (int p = 0; p < sig.paramCount; p++) byType[sig.paramTypes[p]]++;
    }
    printf("parameters:");
    for (int t = kParamInt; t < kNativeParamTypeCount; t++)
        printf(" %d %s%s", byType[t], nativeParamTypeName((NativeParamType)t),
               t + 1 < kNativeParamTypeCount ? "," : "");
    printf("; %d variadic; %d lists not read\n", variadic, unparsed);
    return 0;
}
