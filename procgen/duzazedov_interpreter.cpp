// The generation-command interpreter's line frame and its store of lines.
#include "procgen/duzazedov_interpreter.h"

#include <cstring>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "procgen/duzazedov_links.h"

namespace {

// The chain, in the order its links are tested: selection and marking,
// kinds and names, the ADD shapes; then the other links; the edit-command
// table last.
constexpr DuzAzedovLink kChain[] = {
    runSelectionCommands, runKindCommands,      runAddShapeCommands,  runMarkingCommands,    runSelectByCommands,
    runTransformCommands, runCleanupCommands,   runPlacementCommands, runRebuildCommands,    runMappingCommands,
    runAttributeCommands, runDelegateCommands,  runAxisStepCommands,  runConversionCommands, runGeneratorCommands,
    runSceneCommands,     runEditTableCommands,
};

// The targets' modified byte, before any keyword is tested.
void markTargetsModified(SceneContext* scene)
{
    // This happens even for a line that no link accepts. Objects that become targets only while
    // the line runs are not covered.
    forEachTarget(scene, [](MeshObject* object, int) { object->modified = 1; });
}

std::vector<std::string> storedLines;

bool storeLine(const char* start, size_t length)
{
    if (static_cast<int>(storedLines.size()) >= kDuzAzedovStoredLines) {
        // The limits are written out in both messages and must follow the constants when those
        // change.
        noteCommandLineCut("lines beyond the 512th are not stored");
        return false;
    }
    // A line of 200 characters keeps its first 127 and still counts as stored. duzAzedovRunLines
    // relies on this limit for the size of its buffer.
    if (length > static_cast<size_t>(kDuzAzedovStoredLineLimit)) {
        length = kDuzAzedovStoredLineLimit;
        noteCommandLineCut("a stored line was cut at 127 characters");
    }
    storedLines.emplace_back(start, length);
    return true;
}

}  // namespace

bool runDuzAzedovLine(char* line, SceneContext* scene)
{
    if (!line || !scene) return false;
    if (stripLineControls(line)) noteCommandLineCut("a line was cut at 2,047 characters");
    DuzAzedovLine run{scene, {}};
    splitCommandWords(line, run.words);
    if (run.words.cut) noteCommandLineCut("a word was cut at 127 characters");
    markTargetsModified(scene);
    // Continue does not mean that nothing was done: MAPPER ALL maps the objects and still lets the
    // later links test the line. A false result can therefore follow a changed scene.
    for (DuzAzedovLink link : kChain) {
        const LineEnd end = link(run);
        if (end == LineEnd::True) return true;
        if (end == LineEnd::False) return false;
    }
    return false;
}

int duzAzedovStoreText(const char* text, int* refused)
{
    if (refused) *refused = 0;
    if (!text) return 0;
    const size_t before = storedLines.size();
    int lost = 0;
    // Without a line feed even an empty text is stored and takes up a line.
    if (!std::strchr(text, '\n')) {
        if (!storeLine(text, std::strlen(text))) lost++;
    } else {
        int32_t cursor = 0;
        while (const char* next = nextDuzAzedovLine(text, &cursor)) {
            // The test for an empty line comes first, so such a line is neither stored nor counted
            // as lost. The loop goes on after a refusal to count the rest: with 510 lines stored,
            // a text of 5 filled lines returns 2 and sets *refused to 3.
            if (*next && !storeLine(next, std::strlen(next))) lost++;
        }
    }
    if (refused) *refused = lost;
    return static_cast<int>(storedLines.size() - before);
}

void duzAzedovCleanLines()
{
    resetDuzAzedovStyle();
    storedLines.clear();
}

void duzAzedovRunLines(SceneContext* scene)
{
    rearmCommandLineCutNote();
    // A command must not add or clear stored lines during this loop, since that would invalidate
    // the reference.
    for (const std::string& stored : storedLines) {
        char buffer[kDuzAzedovStoredLineLimit + 1];
        // The line is run from a copy because runDuzAzedovLine edits its text in place and the
        // stored one must survive for the next run. The extra byte is the terminator.
        std::memcpy(buffer, stored.c_str(), stored.size() + 1);
        // The result is ignored, so a line that fails does not stop the ones after it.
        runDuzAzedovLine(buffer, scene);
    }
    resetDuzAzedovStyle();
}

int duzAzedovStoredLineCount() { return static_cast<int>(storedLines.size()); }

const char* duzAzedovStoredLine(int n)
{
    if (n < 0 || n >= static_cast<int>(storedLines.size())) return nullptr;
    // The pointer is good only until the store next changes, as adding or clearing lines can move
    // or free the text.
    return storedLines[n].c_str();
}
