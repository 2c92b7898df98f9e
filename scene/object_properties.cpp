// Object property texts: the compaction, the impostor pass, the flag, LOD and
// impostor keywords and the INIT lights.
#include "scene/object_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "scene/scene_context.h"

namespace {

using Text = std::string_view;

// Turns the property text of an added object into its draw flags, LOD factor, impostor index and
// up to two lights. parseWOProperties first resets those fields, compacts the stored text and
// splits it into lines at the first colon. One pass over the lines settles which object the lights
// are placed on; a second applies flags, impostor and LOD words and hands the value of each INIT
// line to the light parser. A negative light state marks a free light slot, so the reset has to
// come before the INIT lines. Keywords are case-sensitive substring matches.
bool has(Text text, const char* word) { return text.find(word) != Text::npos; }

// Lines of a text split at "\n"; a "\r" stays part of its line.
std::vector<std::string> splitLines(const char* text)
{
    std::vector<std::string> lines;
    const char* p = text;
    // An empty line between two breaks is kept as "", but a break at the very end adds no further
    // line: "a\n\nb\n" gives "a", "" and "b".
    while (*p) {
        const char* end = std::strchr(p, '\n');
        if (!end) {
            lines.emplace_back(p);
            break;
        }
        lines.emplace_back(p, size_t(end - p));
        p = end + 1;
    }
    return lines;
}

// Reads "%f" (or "%d") from the first decimal digit at or after `from`;
// false when there is none or nothing can be read.
bool numberFromDigit(const std::string& text, size_t from, float* value)
{
    // Starting at a digit means a sign or a leading point is passed over, so the result is never
    // negative: "-5" reads as 5.
    size_t at = text.find_first_of("0123456789", from);
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at, "%f", value) == 1;
}

bool integerFromDigit(const std::string& text, size_t from, int* value)
{
    // "%d" stops at the point, so "12.5" gives 12.
    size_t at = text.find_first_of("0123456789", from);
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at, "%d", value) == 1;
}

// The number after a keyword of V: the default stays when the keyword is
// missing or no digit follows it.
void keywordNumber(const std::string& v, const char* keyword, float* value)
{
    size_t at = v.find(keyword);
    // Uses the first occurrence of the keyword only, and the digit may stand anywhere after it: "
    // RANGE = 20" reads 20.
    if (at != std::string::npos) numberFromDigit(v, at + std::strlen(keyword), value);
}

// The first three blank-separated floats from the first "-", "." or digit;
// the parts that cannot be read are 0.
void scanThreeFloats(const std::string& text, float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    size_t at = text.find_first_of("-.0123456789");
    if (at == std::string::npos) return;
    // Reading stops at the first part that is not a number, leaving zeros behind it: "0.5 0.2"
    // gives 0.5, 0.2, 0, while "1,2,3" gives 1, 0, 0.
    std::sscanf(text.c_str() + at, "%f %f %f", &out[0], &out[1], &out[2]);
}

// The text between the first "(" and its matching ")", or "".
std::string parenthesesContent(const std::string& text)
{
    size_t open = text.find('(');
    if (open == std::string::npos) return "";
    int depth = 0;
    for (size_t k = open; k < text.size(); k++) {
        // Counting the depth lets inner pairs pass: "(1 (2) 3)" yields "1 (2) 3". A group that is
        // never closed falls through to "".
        if (text[k] == '(') depth++;
        else if (text[k] == ')' && --depth == 0) return text.substr(open + 1, k - open - 1);
    }
    return "";
}

// The first double-quoted literal, or false.
bool quotedLiteral(Text text, std::string* out)
{
    size_t open = text.find('"');
    if (open == Text::npos) return false;
    size_t close = text.find('"', open + 1);
    if (close == Text::npos) return false;
    *out = std::string(text.substr(open + 1, close - open - 1));
    return true;
}

std::string withoutBlanks(Text text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

// One property line cut at its first colon. Flags are looked up in key, so a flag word that stands
// after the colon has no effect.
struct Line {
    std::string whole;
    bool colon;
    std::string key;    // before the first ":", or the whole line
    std::string value;  // after it (not trimmed), or ""
};

Line splitLine(const std::string& text)
{
    Line line{text, false, text, ""};
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        line.colon = true;
        line.key = text.substr(0, colon);
        // Later colons stay in the value: "INIT: a:b" gives the key "INIT" and the value " a:b".
        line.value = text.substr(colon + 1);
    }
    return line;
}

int impostorByName(const SceneContext* scene, Text text)
{
    std::string name;
    if (!quotedLiteral(text, &name)) return -1;
    int found = -1;
    const int count = scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
    for (int a = 0; a < count; a++) {
        const MeshObject* o = scene->addedObjects[a];
        // Without a break the highest matching slot wins. The length test rejects a quoted name
        // too long for the name field, which could otherwise match on its first kMeshNameSize
        // characters.
        if (o && std::strncmp(o->name, name.c_str(), kMeshNameSize) == 0 && name.size() < size_t(kMeshNameSize))
            found = a;
    }
    return found;
}

// Empty lines dropped, each line followed by "\n"; the copy replaces the text
// when it is shorter and the whole text was read.
void compactText(MeshObject* object)
{
    const char* text = object->text;
    const size_t length = std::strlen(text);
    std::string copy;
    bool whole = true;
    for (const std::string& line : splitLines(text)) {
        if (line.size() > size_t(kPropertyLineLimit)) {
            whole = false;  // the text stays as it is, so no line after this one is lost
            break;
        }
        if (line.empty()) continue;
        copy += line;
        copy += '\n';
    }
    // Only a shorter copy is stored. "A\n\nB\n" shrinks from 5 to 4 characters and is replaced;
    // "A\n\nB" would stay at 4 because of the added final break, so it is left alone and its empty
    // line remains. Later parsing must therefore tolerate empty lines.
    if (!whole || copy.size() >= length) return;
    // The object owns its text as a malloc block, released with free, so the replacement has to
    // come from malloc as well. If that fails, the old text stays in use.
    auto* stored = static_cast<char*>(std::malloc(copy.size() + 1));
    if (!stored) return;
    std::memcpy(stored, copy.c_str(), copy.size() + 1);
    std::free(object->text);
    object->text = stored;
    // The stored size counts the closing NUL.
    object->textSize = int32_t(copy.size() + 1);
}

float baseMinY(const MeshObject* base)
{
    // Fallback for a mesh without vertices; a " TOP" light then lands at y = 999.6.
    if (base->vertexCount <= 0 || !base->vertices) return 1000.0f;
    float y = base->vertices[0].pos.y;
    for (int k = 1; k < base->vertexCount; k++) y = std::min(y, base->vertices[k].pos.y);
    return y;
}

float baseMaxY(const MeshObject* base)
{
    if (base->vertexCount <= 0 || !base->vertices) return -1000.0f;
    float y = base->vertices[0].pos.y;
    for (int k = 1; k < base->vertexCount; k++) y = std::max(y, base->vertices[k].pos.y);
    return y;
}

// What an INIT value asks for; kNoLight means no light word was found.
enum LightKind { kNoLight, kSpotMap, kSpotLight, kPointLight };

// Fills the first free light slot of object from one INIT value. v is a private copy because it is
// cut short during parsing. Positions are computed from the vertices of base, which may be the
// impostor object, while the light itself is stored on object.
void applyInitLine(SceneContext* scene, int added, MeshObject* object, const MeshObject* base, std::string v)
{
    int slot;
    // A state below zero means free. With both slots taken, further INIT lines are ignored.
    if (object->lights[0].state < 0.0f) slot = 0;
    else if (object->lights[1].state < 0.0f) slot = 1;
    else return;
    MeshObjectLight& light = object->lights[slot];
    // Stays negative until the light is complete, so a line without a light word leaves the slot
    // open for the next INIT line.
    light.state = -1.0f;
    light.shadow = 1;
    light.mode = 0;
    // Takes effect before the kind is known, so an INIT line with no light word can still set it,
    // provided the first slot is free.
    if (slot == 0 && (has(v, " NOTTHIS") || has(v, " NOT THIS"))) scene->addedNotThis[added] = 1;
    // The order matters: "SPOTLIGHT" contains "LIGHT" and would read as a point light if that were
    // tested first.
    LightKind kind = has(v, "SPOTMAP")     ? kSpotMap
                     : has(v, "SPOTLIGHT") ? kSpotLight
                     : has(v, "LIGHT")     ? kPointLight
                                           : kNoLight;
    if (kind == kNoLight) return;

    if (kind != kPointLight) light.spotmap = has(v, "SELF") ? 0 : 1;
    if (has(v, " NO SHADOW")) light.shadow = 0;

    Vector3 position{0.0f, 0.0f, 0.0f};
    int direction = 1;
    light.placement = 0;
    // The three placements are tested in turn and each overwrites the one before, so " BOTTOM"
    // beats " CENTER", which beats " TOP". Top is the smallest y here: the light sits 0.4 beyond
    // the mesh on that side.
    if (has(v, " TOP")) {
        position = {0.0f, baseMinY(base) - 0.4f, 0.0f};
        light.placement = 1;
    }
    if (has(v, " CENTER")) {
        // The mean of no vertices is not a number: a base without vertices gives the origin.
        position = base->vertexCount > 0 && base->vertices ? getVerticesMean(base) : Vector3{0.0f, 0.0f, 0.0f};
        light.placement = 2;
    }
    if (has(v, " BOTTOM")) {
        position = {0.0f, baseMaxY(base) + 0.4f, 0.0f};
        // Only a bottom light flips the sign, which later goes into mode.
        direction = -1;
        light.placement = 3;
    }
    // The group is an offset added to the placement chosen above, not a replacement for it. Spot
    // maps ignore it.
    if (kind != kSpotMap && has(v, " COORD")) {
        float offset[3];
        std::string group = parenthesesContent(v);
        if (group.empty()) offset[0] = offset[1] = offset[2] = 0.0f;
        else scanThreeFloats(group, offset);
        position.x += offset[0];
        position.y += offset[1];
        position.z += offset[2];
        size_t close = v.find(')');
        // Drops everything through the first ")" so that the colour scan does not pick up the
        // coordinates. With " LIGHT COORD(0 -2 0) 1 0.5 0" the light moves by -2 in y and gets the
        // colour 1, 0.5, 0. Every keyword tested from here on must stand after the parenthesis.
        if (close != std::string::npos) v = v.substr(close + 1);
    }
    light.position = position;
    float colour[3];
    // Takes the first number left in v, so the colour has to precede other numbers: " SPOTLIGHT
    // TOP 1 1 0.8 RANGE 20" gives the colour 1, 1, 0.8 and then the range 20.
    scanThreeFloats(v, colour);
    light.colour[0] = colour[0];
    light.colour[1] = colour[1];
    light.colour[2] = colour[2];
    light.colour[3] = 1.0f;
    if (kind == kPointLight) light.spotmap = has(v, "SELFLIGHT") ? 0 : 1;

    light.range = 12.0f;
    keywordNumber(v, " RANGE", &light.range);
    if (kind == kSpotMap) {
        light.scale = 1.0f;
        keywordNumber(v, " SCALE", &light.scale);
        // Writes the same field as " SCALE" and comes second, so it wins when both are given.
        keywordNumber(v, " RAD", &light.scale);
        int texture = 1023;
        size_t at = v.find(" NT");
        // Skips the three characters of " NT"; the default stays if no digit follows.
        if (at != std::string::npos) integerFromDigit(v, at + 3, &texture);
        scene->addedSpotMapTexture[added][slot] = texture;
    }
    // Marks the slot as taken. An attenuation read below cannot free it again, since
    // numberFromDigit never yields a negative value.
    light.state = 0.5f;
    light.penumbra = 0.042f;
    light.penumbraIndex = 0;
    light.detail = 1;
    // 666 or -666 for a spot map and 1 or -1 for a spotlight, negative when placed at the bottom;
    // a point light keeps 0.
    if (kind == kSpotMap) light.mode = 666 * direction;
    else if (kind == kSpotLight) light.mode = direction;
    // The second point light accepts "ATT" without a blank before it, the first does not. A spot
    // map reads neither and keeps 0.5.
    if (kind == kSpotLight || (kind == kPointLight && slot == 0)) keywordNumber(v, " ATT", &light.state);
    else if (kind == kPointLight) keywordNumber(v, "ATT", &light.state);
    // Tested in this order, so the last word present decides, wherever it stands in the line.
    if (has(v, " HIGHD")) light.detail = 0;
    if (has(v, " MEDIUMD")) light.detail = 1;
    if (has(v, " LOWD")) light.detail = 2;
    // Packs a flag on top of the detail level 0 to 2: " LOWD" with " DISTANT" gives 10. Only the
    // first light can carry it.
    if (kind != kSpotMap && slot == 0 && has(v, " DISTANT")) light.detail = uint8_t(light.detail + 8);
    static const float penumbras[6] = {0.042f, 0.17f, 0.35f, 0.55f, 0.75f, 0.95f};
    // " PENUMBRA3" picks 0.55 and index 3. If several are present the highest number wins, as the
    // loop does not stop.
    for (int k = 0; k < 6; k++) {
        char keyword[16];
        std::snprintf(keyword, sizeof keyword, " PENUMBRA%d", k);
        if (has(v, keyword)) {
            light.penumbra = penumbras[k];
            light.penumbraIndex = int16_t(k);
        }
    }
}

// Sets the flags whose words occur in key and clears none, so flags from several lines add up; the
// reset in parseWOProperties is what turns them off.
void applyFlags(MeshObject* object, Text key)
{
    if (has(key, "BUMPALPHA") || has(key, "BUMPINALPHA") || has(key, "BUMP ALPHA") || has(key, "BUMP IN ALPHA"))
        object->bumpAlpha = 1;
    static const struct {
        const char* word;
        int16_t order;
    } orders[] = {
        {"DRAWLAST", 1},  {"DRAWAFTER", 1},  {"DRAWFIRST", -1},  {"DRAWBEFORE", -1},  {"DRAWFLATAFTER", 1},
        {"DRAW LAST", 1}, {"DRAW AFTER", 1}, {"DRAW FIRST", -1}, {"DRAW BEFORE", -1}, {"DRAW FLAT AFTER", 1},
    };
    // The last matching entry wins within a line, and a later line overrides an earlier one.
    for (const auto& o : orders)
        if (has(key, o.word)) object->drawOrder = o.order;
    // Also true for "DRAWFLATAFTER", which thereby sets both the flat flag and draw order 1.
    if (has(key, "DRAWFLAT") || has(key, "DRAW FLAT")) object->drawFlat = 1;
    if (has(key, "NOWRITEZ") || has(key, "NO WRITE Z")) object->noWriteZ = 1;
    if (has(key, "NOCOLLIDE") || has(key, "NO COLLIDE")) object->noCollide = 1;
    if (has(key, "NOLODDRAW") || has(key, "NO LOD DRAW")) object->noLodDraw = 1.0f;
    if (has(key, "ONLYSHADOW") || has(key, "ONLY SHADOW")) object->onlyShadow = 1;
}

// "IMPOSTOR" with a colon (the value read as "%d") or without ("IMPOSTOR %d"
// from the start of the line); the index keeps its value when nothing reads.
void readImpostorNumber(const Line& line, bool blanksRemoved, int32_t* index)
{
    int value;
    if (line.colon) {
        // Removing blanks joins split digits: "1 2" reads as 12 with it and as 1 without.
        std::string v = blanksRemoved ? withoutBlanks(line.value) : line.value;
        if (std::sscanf(v.c_str(), "%d", &value) == 1) *index = value;
    } else if (std::sscanf(line.whole.c_str(), "IMPOSTOR %d", &value) == 1) {
        *index = value;
    }
}

}  // namespace

void parseWOProperties(SceneContext* scene, int added)
{
    if (!scene || added < 0 || added >= kSceneAddedObjects || added >= scene->addedCount) return;
    MeshObject* object = scene->addedObjects[added];
    if (!object) return;

    object->drawOrder = 0;
    object->noWriteZ = 0;
    object->drawFlat = 0;
    object->noCollide = 0;
    object->onlyShadow = 0;
    object->bumpAlpha = 0;
    object->lodFactor = 1.0f;
    object->noLodDraw = -1.0f;
    // Frees both light slots; without this a second parse would find them taken and skip the INIT
    // lines.
    object->lights[0].state = object->lights[1].state = -1.0f;
    scene->addedNotThis[added] = 0;
    // A reference into the scene's table, so every assignment below is stored at once.
    int32_t& impostor = scene->addedImpostorIndex[added];
    impostor = -1;

    if (!object->text) return;
    // An empty text is released and becomes null, leaving the object with the defaults set above.
    if (!object->text[0]) {
        std::free(object->text);
        object->text = nullptr;
        object->textSize = 0;
        return;
    }
    // May replace object->text, so the pointer has to be read again afterwards.
    compactText(object);

    std::vector<Line> lines;
    for (const std::string& text : splitLines(object->text)) lines.push_back(splitLine(text));

    // A pass of its own because an impostor line may stand below the INIT lines that depend on it.
    // It searches the whole line, the later pass only the key.
    bool noImpostorBase = false;
    for (const Line& line : lines) {
        // The longer words are tested first because both contain "IMPOSTOR".
        if (has(line.whole, "NOIMPOSTORBASED")) noImpostorBase = true;
        else if (has(line.whole, "IMPOSTORNAME"))
            impostor = impostorByName(scene, line.colon ? line.value : line.whole);
        else if (has(line.whole, "IMPOSTOR")) readImpostorNumber(line, true, &impostor);
    }
    // The lights sit on the impostor's base object; an index that names no
    // present added object falls back to the object itself.
    const MeshObject* base = object;
    if (impostor >= 0 && !noImpostorBase && impostor < scene->addedCount && impostor < kSceneAddedObjects &&
        scene->addedObjects[impostor])
        base = scene->addedObjects[impostor];

    for (const Line& line : lines) {
        applyFlags(object, line.key);
        // The empty branch keeps this word from being taken for "IMPOSTOR" below.
        if (has(line.key, "NOIMPOSTORBASED")) {
        } else if (has(line.key, "IMPOSTORNAME")) {
            impostor = impostorByName(scene, line.colon ? line.value : line.whole);
        } else if (has(line.key, "IMPOSTOR")) {
            readImpostorNumber(line, false, &impostor);
        }
        if (has(line.key, "LOD")) {
            float factor = 1.0f;
            // The key decides whether the line counts, but the number is sought in the whole line
            // so that it may follow the colon: "LOD: 2" gives 2, and no digit gives 1.
            size_t at = line.whole.find("LOD");
            if (!numberFromDigit(line.whole, at + 3, &factor)) factor = 1.0f;
            object->lodFactor = factor;
        }
        // base was fixed before this loop, so an impostor index changed by a line here no longer
        // moves the lights.
        if (line.colon && has(line.key, "INIT")) applyInitLine(scene, added, object, base, line.value);
    }
}
