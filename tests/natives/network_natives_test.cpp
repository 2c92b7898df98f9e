// The network natives as the binding table binds them: called through their records
// with argument cells, by two small programs on slots 0 and 1 that talk over a loopback
// session; discovery on a loopback target; the web natives against a Python http.server.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "natives/native_bodies.h"
#include "net/net_common.h"
#include "net/net_discovery.h"
#include "net/net_http.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "platform/socket.h"
#include "scene/engine_globals.h"
#include "script/trees/native_lookup.h"
#include "tests/natives/native_record.h"
#include "tests/net/local_http_server.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// Polls `done` until it holds or the time is used up. A predicate that holds is not called again,
// so it may consume what it finds, as the lambdas that take an event or a received item do.
bool waitFor(const std::function<bool()>& done, int ms = 8000)
{
    // `t` adds up the sleeps and not the clock, so `ms` is a lower bound: the default 8000 gives
    // 4000 polls with at least 2 ms after each.
    for (int t = 0; t < ms; t += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checks once more after the last sleep; with `ms` at 0 this is the one check made.
    return done();
}

// One argument: an int, or a text (null for none).
struct Arg {
    int value = 0;
    const char* text = nullptr;
    // Goes into the cell's `count` beside the text; the natives that write through a passed buffer
    // are called with 0 here as well as with the real size.
    int count = 0;
    Arg(int v) : value(v) {}
    Arg(const char* t, int c = 0) : text(t), count(c) {}
};

// A small program: a machine with one function whose locals the natives look up.
struct Program {
    // Made in the constructor and deleted in the destructor, so a Program must outlive the calls
    // made through it.
    ScriptMachine* machine = nullptr;
    ScriptFunction* function = nullptr;

    // Builds by hand what the natives need from a running script: a machine, a current function
    // with room for locals, and a network slot. The slot is chosen by the caller so that a test
    // can look at the same session through netSlotSession(slot).
    explicit Program(int slot)
    {
        machine = newScriptMachine();
        function = addScriptFunction(machine, "main", 1);
        function->machine = machine;
        // The struct table is shared with the machine, and its count is held by address, so a
        // later change of the machine's count is seen through the function too.
        function->structDefsRef = machine->structDefs;
        function->structCountRef = &machine->structCount;
        // Allocated once at full size and not moved afterwards, so the pointers that add() hands
        // out stay valid while more variables are added.
        function->locals = static_cast<ScriptVariable*>(std::calloc(kScriptMaxVariables, sizeof(ScriptVariable)));
        function->localCount = 0;
        netAssignProgramSlot(machine, slot);
    }
    // Frees what add(), text(), array() and vectors() allocated, then gives the slot back while
    // the machine still exists, since the slot is released by machine pointer.
    ~Program()
    {
        for (int i = 0; i < function->localCount; i++) {
            ScriptVariable& v = function->locals[i];
            std::free(v.name);
            // Text is freed for text variables alone. It may be a buffer that a native put in
            // place of the first one, or null after a failed download, which free() accepts.
            if (v.type == kVarText && v.count > 0) std::free(v.text);
            // floatData is not freed on its own: where it is set here, it points at this same
            // block.
            std::free(v.intData);
        }
        std::free(function->locals);
        // Cleared before deleteScriptMachine, so that nothing can reach the freed locals through
        // this function.
        function->locals = nullptr;
        function->localCount = 0;
        netReleaseProgramSlot(machine);
        deleteScriptMachine(machine);
    }

    // Takes the next free local and gives it a name and a type but no storage, which is enough for
    // a plain int or float. The caller must stay within kScriptMaxVariables.
    ScriptVariable* add(const char* name, int type)
    {
        ScriptVariable* v = &function->locals[function->localCount++];
        initScriptVariable(v);
        // The name is copied because the destructor frees it, and callers pass string literals.
        v->name = strdup(name);
        v->type = type;
        return v;
    }
    ScriptVariable* text(const char* name, int size)
    {  // char name[size]
        ScriptVariable* v = add(name, kVarText);
        // One byte more than `count` says, so a variable filled to its last byte still ends in a
        // zero. The 4096-byte blob and the 3000-byte text below are filled that way.
        v->text = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
        v->count = size;
        return v;
    }
    ScriptVariable* array(const char* name, int type, int n)
    {
        ScriptVariable* v = add(name, type);
        v->intData = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), 4));  // exact size: overruns show
        if (type == kVarFloatArray) {
            // Ints and floats are both four bytes wide, so the float view shares the block and one
            // free() releases it.
            v->floatData = reinterpret_cast<float*>(v->intData);
        }
        v->count = n;
        v->rowLength = 1;
        return v;
    }
    // Variable of `n` vectors. Unlike in array(), `count` is a number of bytes here, and the
    // number of elements goes into `initialBytes`: two vectors of three floats give a count of 24.
    ScriptVariable* vectors(const char* name, int n)
    {
        ScriptVariable* v = add(name, kVarStruct);
        v->structIndex = kStructVector;
        v->initialBytes = n;
        v->count = n * machine->structDefs[kStructVector].byteSize;
        v->intData = static_cast<int32_t*>(std::calloc(static_cast<size_t>(v->count), 1));
        v->floatData = reinterpret_cast<float*>(v->intData);
        return v;
    }

    // Runs a native as the script machine would: finds its record by the exact signature text,
    // turns the arguments into cells and calls the bound routine with this program's function as
    // the current one. The spelling must match the table, spaces included, as in "char * _var".
    int32_t call(const char* signature, std::vector<Arg> args = {})
    {
        const ScriptBinding* r = nativeRecordOf(signature);
        EXPECT_NE(r, nullptr) << signature;
        // EXPECT is used above because ASSERT needs a void function. The odd result matches no
        // value the tests expect, so the caller's own check fails too.
        if (!r) return -12345;
        ScriptVariable cells[kScriptMaxParams];
        // All the cells are initialised, also those past the given arguments, so a native that
        // reads a parameter it was not given finds a defined value.
        for (ScriptVariable& c : cells) initScriptVariable(&c);
        for (size_t i = 0; i < args.size() && i < kScriptMaxParams; i++) {
            // Number, text and count are filled in for each argument whatever the parameter's
            // type; the native reads the ones it needs.
            cells[i].intValue = args[i].value;
            cells[i].text = const_cast<char*>(args[i].text);
            cells[i].count = args[i].count;
        }
        // The natives find variables by name among the locals of currentScriptFunction. It is set
        // for this call and put back afterwards, so that server and client calls can alternate in
        // one test.
        ScriptFunction* saved = currentScriptFunction;
        currentScriptFunction = function;
        // A record is bound in one of two forms. The program form also gets the machine; the plain
        // form gets the cells alone.
        int32_t result = r->programRoutine ? r->programRoutine(cells, machine) : r->intRoutine(cells);
        currentScriptFunction = saved;
        return result;
    }
};

// Gives each test a fresh server program on slot 0 and a fresh client program on slot 1, without a
// session between them. Tests that need one call connect() after declaring their variables or
// before; the natives look the names up at the time of the call.
class NetworkNatives : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerScriptBindings();
        // Set for the whole suite, so that the local address and the addresses sessions bind to do
        // not depend on the machine's network interfaces.
        setenv("KRU_NET_LOCAL_ADDRESS", "127.0.0.1", 1);
        setenv("KRU_NET_BIND_ADDRESS", "127.0.0.1", 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("KRU_NET_LOCAL_ADDRESS");
        unsetenv("KRU_NET_BIND_ADDRESS");
    }
    void SetUp() override
    {
        server = std::make_unique<Program>(0);
        client = std::make_unique<Program>(1);
        // The large transfer state and the protocol choice live outside the programs, so new
        // programs alone would not clear what an earlier test left there.
        netLargeReset();
        netSetProtocolChoice(0);
    }
    // Closes the sessions through the natives while both programs still hold their slots, and
    // destroys the programs after that. The other order would leave netclose without a program to
    // act for.
    void TearDown() override
    {
        if (client) client->call("int netclose()");  // a test can end before it put its client back
        server->call("int netclose()");
        netLargeReset();
        // One test changes the local name, which outlives the programs.
        netSetLocalName("SNET");
        client.reset();
        server.reset();
    }

    // A star session over 127.0.0.1: slot 0 serves, slot 1 joins.
    void connect()
    {
        // Port 0 lets the system pick a free port, so the real number has to be read back from the
        // session before the client can join.
        ASSERT_EQ(server->call("int netserver(int port)", {0}), 0);
        int port = netSessionListenPort(netSlotSession(0));
        ASSERT_GT(port, 0);
        ASSERT_EQ(client->call("int netconnect(int port,char *name)", {port, "127.0.0.1"}), 0);
        // A successful netconnect says nothing about what the server has counted so far. Waiting
        // for both sides keeps a test's first send from running before the server knows its
        // client.
        ASSERT_TRUE(waitFor([&] {
            return server->call("int netok()") == 1 && server->call("int netnb()") == 2 &&
                   client->call("int netok()") == 1;
        }));
    }

    // Calls netrecv (or netrecvStr) on `p` until it takes an item, within the bounded wait.
    bool receive(Program& p, const char* item, const char* variable, bool str = false)
    {
        const char* sig =
            str ? "int netrecvStr(char *_name,char *_var_name)" : "int netrecv(char *_name,char *_var_name)";
        // netrecv answers 0 when it took an item and -1 while none matches. The successful call
        // has already removed the item, so one receive() consumes exactly one.
        return waitFor([&] { return p.call(sig, {item, variable}) == 0; });
    }

    std::unique_ptr<Program> server, client;
};

// Compares the bodies listed for the network family with the records in the binding table, so a
// body whose signature differs from the table's spelling by a single space is reported by name.
TEST_F(NetworkNatives, EveryBodyIsBoundToItsRecord)
{
    int count = 0;
    const NativeFamily* const* families = nativeFamilies(&count);
    const NativeFamily* network = nullptr;
    for (int f = 0; f < count; f++)
        if (std::strcmp(families[f]->file, "natives/network.cpp") == 0) network = families[f];
    ASSERT_NE(network, nullptr);
    // A fixed number, so that a body added to or dropped from the family is noticed; change it
    // together with the family.
    EXPECT_EQ(network->count, 38);
    for (int b = 0; b < network->count; b++) {
        const NativeBody& body = network->bodies[b];
        const ScriptBinding* r = nativeRecordOf(body.signature);
        ASSERT_NE(r, nullptr) << body.signature;
        // Both pointers are compared, so a body bound in the wrong one of the two forms fails even
        // though its signature is found.
        EXPECT_EQ(r->programRoutine, body.programRoutine) << body.signature;
        EXPECT_EQ(r->intRoutine, body.intRoutine) << body.signature;
    }
}

// Without a session, sending counts as done and answers 0, while receiving and asking for events
// or addresses answer -1.
TEST_F(NetworkNatives, InactiveSlotAnswersWithoutASession)
{
    ScriptVariable* i = server->add("i", kVarInt);
    server->text("s", 16);
    i->intValue = 5;
    struct Case {
        const char* signature;
        std::vector<Arg> args;
        int32_t expected;
    };
    // The row with "missing" gives 0 because the slot is inactive; with a session open, sending an
    // unknown variable gives -1, as VariablesTravelByNameAndKind shows. netclose stands twice to
    // show that closing a closed slot is accepted.
    const Case cases[] = {
        {"int netcheck()", {}, -1},
        {"int netok()", {}, 0},
        {"int netnb()", {}, 0},
        {"int netwait()", {}, 0},
        {"int netrecv(char *_name,char *_var_name)", {"a", "i"}, -1},
        {"int netrecvStr(char *_name,char *_var_name)", {"a", "s"}, -1},
        {"int netipstr(int n,char * _var)", {0, "s"}, -1},
        {"int netsend(char *_name,char *_var_name,int nb)", {"a", "i", 1}, 0},
        {"int netsend(char *_name,char *_var_name,int nb)", {"a", "missing", 1}, 0},
        {"int netsendto(int num,char *_name,char *_var_name,int nb)", {1, "a", "i", 1}, 0},
        {"int netsendStr(char *_name,char *_var_name,int nb)", {"a", "s", 4}, 0},
        {"int netsendlarge(int to,char * _svar,int size)", {-1, "s", 4}, 0},
        {"int netgetlargesize()", {}, -1},
        {"int netclose()", {}, 0},
        {"int netclose()", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(server->call(c.signature, c.args), c.expected) << c.signature;
    // The failed netrecv named this variable and must have left it alone.
    EXPECT_EQ(i->intValue, 5);
}

TEST_F(NetworkNatives, ProtocolChoiceAndSynchronisation)
{
    struct Case {
        int value;
        int expected;
    };
    // The stored choice is 0 or 1: 2 reads back as 1 and -1 as 0. The last row sets 1 again after
    // a 0.
    for (Case c : {Case{1, 1}, Case{2, 1}, Case{0, 0}, Case{-1, 0}, Case{1, 1}}) {
        EXPECT_EQ(server->call("int netprotocol(int client)", {c.value}), 0);
        EXPECT_EQ(netProtocolChoice(), c.expected) << c.value;
    }
    // The rows above end with the choice at 1; the server below is to start from the default.
    netSetProtocolChoice(0);
    float saved = timeDT;
    // 0.5 is exact in binary, so the comparison with 1 does not hang on rounding. A tick takes 1
    // off: 1.5 leaves 0.5, the fourth call reaches 1.0 without a tick, and the fifth reaches 1.5
    // and ticks.
    timeDT = 0.5f;
    // netserver starts the accumulator at 0; then 0.5, 1.0 (not above 1), 1.5 -> tick, 1.0, 1.5 -> tick.
    ASSERT_EQ(server->call("int netserver(int port)", {0}), 0);
    std::vector<int> ticks;
    for (int k = 0; k < 5; k++) ticks.push_back(server->call("int netsynchro()"));
    EXPECT_EQ(ticks, (std::vector<int>{0, 0, 1, 0, 1}));
    timeDT = saved;
}

// Sends one variable of each type from the server, looks at the raw items in the client's receive
// list, then takes them out through netrecv and compares the values.
TEST_F(NetworkNatives, VariablesTravelByNameAndKind)
{
    ScriptVariable* si = server->add("score", kVarInt);
    ScriptVariable* sf = server->add("speed", kVarFloat);
    ScriptVariable* ss = server->text("title", 32);
    ScriptVariable* sa = server->array("ids", kVarIntArray, 5);
    ScriptVariable* sfa = server->array("ws", kVarFloatArray, 4);
    ScriptVariable* sv = server->vectors("pts", 2);
    si->intValue = 42;
    sf->floatValue = 2.5f;
    std::strcpy(ss->text, "abc");
    for (int k = 0; k < 5; k++) sa->intData[k] = 10 + k;
    // Multiples of 0.25 have exact float values, so the received ones can be compared with ==.
    for (int k = 0; k < 4; k++) sfa->floatData[k] = 0.25f * k;
    for (int k = 0; k < 6; k++) sv->floatData[k] = 1.0f + k;

    ScriptVariable* ci = client->add("score", kVarInt);
    // Bears a name no item is sent under; it is used below to ask for the item "score" with a
    // variable of the wrong type.
    ScriptVariable* cfAsScore = client->add("fscore", kVarFloat);
    ScriptVariable* cf = client->add("speed", kVarFloat);
    ScriptVariable* cs = client->text("title", 32);
    ScriptVariable* ca = client->array("ids", kVarIntArray, 5);
    ScriptVariable* cfa = client->array("ws", kVarFloatArray, 4);
    ScriptVariable* cv = client->vectors("pts", 2);
    connect();

    const char* send = "int netsend(char *_name,char *_var_name,int nb)";
    EXPECT_EQ(server->call(send, {"score", "score", 1}), 0);
    EXPECT_EQ(server->call(send, {"speed", "speed", 1}), 0);
    // With nb at 0 the text's own length is used, terminator included: "abc" goes out as 4 bytes.
    EXPECT_EQ(server->call(send, {"title", "title", 0}), 0);
    // Three of the five elements are sent; the receiver's last two must stay zero.
    EXPECT_EQ(server->call(send, {"ids", "ids", 3}), 0);
    EXPECT_EQ(server->call(send, {"ws", "ws", 4}), 0);
    EXPECT_EQ(server->call(send, {"pts", "pts", 2}), 0);
    // Fails before anything goes out, so the client's list below settles at six items and not
    // seven.
    EXPECT_EQ(server->call(send, {"x", "nosuchvariable", 1}), -1);

    // The items as they arrived: kind, count and payload length of each.
    ASSERT_TRUE(waitFor([&] { return netReceiveCount(&netReceiveLists[1]) == 6; }));
    {
        struct Expect {
            const char* name;
            int kind, count, length;
        };
        // The length is the 24-byte header plus the data: one int or float 24 + 4 = 28, "abc" with
        // its terminator 28, three ints 24 + 12 = 36, four floats 24 + 16 = 40, two vectors 24 +
        // 24 = 48. The rows stand in the order of sending.
        const Expect expected[] = {{"score", 0, 1, 28}, {"speed", 1, 1, 28}, {"title", 4, 4, 28},
                                   {"ids", 2, 3, 36},   {"ws", 3, 4, 40},    {"pts", 5, 2, 48}};
        // Held while the items are read in place. The inner block ends the lock before the netrecv
        // calls below go to the same list.
        std::lock_guard<std::mutex> lock(netReceiveLists[1].mutex);
        ASSERT_EQ(netReceiveLists[1].items.size(), 6u);
        for (int k = 0; k < 6; k++) {
            const NetReceived& r = *netReceiveLists[1].items[k];
            // One byte more than the name field, so a name that fills the field can still be
            // ended.
            char name[kNetItemNameSize + 1];
            netItemName(r, name);
            EXPECT_STREQ(name, expected[k].name);
            EXPECT_EQ(netItemKind(r), expected[k].kind) << name;
            EXPECT_EQ(netItemCount(r), expected[k].count) << name;
            EXPECT_EQ(r.length, expected[k].length) << name;
            EXPECT_EQ(r.sender, 0) << name;
        }
    }

    ASSERT_TRUE(receive(*client, "score", "score"));
    EXPECT_EQ(ci->intValue, 42);
    // A float variable looks for kind 1 only: the int item of the same name is not its.
    EXPECT_EQ(client->call("int netrecv(char *_name,char *_var_name)", {"score", "fscore"}), -1);
    EXPECT_EQ(cfAsScore->floatValue, 0.0f);
    ASSERT_TRUE(receive(*client, "speed", "speed"));
    EXPECT_EQ(cf->floatValue, 2.5f);
    ASSERT_TRUE(receive(*client, "title", "title"));
    EXPECT_STREQ(cs->text, "abc");
    ASSERT_TRUE(receive(*client, "ids", "ids"));
    // The two elements that were not sent keep the zeros they were allocated with.
    EXPECT_EQ(std::vector<int>(ca->intData, ca->intData + 5), (std::vector<int>{10, 11, 12, 0, 0}));
    ASSERT_TRUE(receive(*client, "ws", "ws"));
    EXPECT_EQ(cfa->floatData[3], 0.75f);
    ASSERT_TRUE(receive(*client, "pts", "pts"));
    for (int k = 0; k < 6; k++) EXPECT_EQ(cv->floatData[k], 1.0f + k) << k;
    // Receiving removes the item, so a second request for the same name finds nothing.
    EXPECT_EQ(client->call("int netrecv(char *_name,char *_var_name)", {"score", "score"}), -1);
}

TEST_F(NetworkNatives, SameNameArrivesOldestFirstAndToOneNode)
{
    ScriptVariable* si = server->add("v", kVarInt);
    ScriptVariable* ci = client->add("v", kVarInt);
    ScriptVariable* cs = client->text("msg", 16);
    ScriptVariable* ss = server->text("msg", 16);
    connect();
    // One variable is sent twice under one name. The second value must neither replace the first
    // in the client's list nor overtake it.
    for (int value : {1, 2}) {
        si->intValue = value;
        EXPECT_EQ(server->call("int netsendto(int num,char *_name,char *_var_name,int nb)", {1, "v", "v", 1}), 0);
    }
    ASSERT_TRUE(receive(*client, "v", "v"));
    EXPECT_EQ(ci->intValue, 1);
    ASSERT_TRUE(receive(*client, "v", "v"));
    EXPECT_EQ(ci->intValue, 2);
    EXPECT_EQ(client->call("int netrecv(char *_name,char *_var_name)", {"v", "v"}), -1);
    // The client's item to node 0 reaches the server only; the Str forms send nb bytes.
    std::strcpy(cs->text, "hello world");
    // nb is 6, so "hello world" is cut after the space and no terminator is sent; the text must
    // still read as "hello " on the other side.
    EXPECT_EQ(client->call("int netsendtoStr(int num,char *_name,char *_var_name,int nb)", {0, "m", "msg", 6}), 0);
    ASSERT_TRUE(receive(*server, "m", "msg", true));
    EXPECT_STREQ(ss->text, "hello ");
    EXPECT_EQ(client->call("int netsendStr(char *_name,char *_var_name,int nb)", {"m2", "v", 4}), -1);  // not a string
    std::strcpy(ss->text, "xy");
    // Two letters and the terminator make 3 bytes. They go into a buffer that still holds "hello
    // world", of which nothing may show after "xy".
    EXPECT_EQ(server->call("int netsendStr(char *_name,char *_var_name,int nb)", {"m2", "msg", 3}), 0);
    ASSERT_TRUE(receive(*client, "m2", "msg", true));
    EXPECT_STREQ(cs->text, "xy");
}

// The sender's variables are larger than one item and the receiver's are smaller, so the data is
// cut twice: when the item is made, and when it is stored.
TEST_F(NetworkNatives, ReceivedDataStaysWithinTheVariable)
{
    ScriptVariable* big = server->array("big", kVarIntArray, 600);
    ScriptVariable* longText = server->text("long", 3000);
    for (int k = 0; k < 600; k++) big->intData[k] = k;
    std::memset(longText->text, 'q', 3000);
    ScriptVariable* small = client->array("big", kVarIntArray, 4);
    ScriptVariable* shortText = client->text("long", 8);
    connect();
    // nb beyond the variable and the item: 512 elements at most go out.
    EXPECT_EQ(server->call("int netsend(char *_name,char *_var_name,int nb)", {"big", "big", 100000}), 0);
    EXPECT_EQ(server->call("int netsend(char *_name,char *_var_name,int nb)", {"long", "long", 0}), 0);
    ASSERT_TRUE(receive(*client, "big", "big"));
    EXPECT_EQ(std::vector<int>(small->intData, small->intData + 4), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_TRUE(receive(*client, "long", "long"));
    // Seven letters and the terminator fill the variable's 8 bytes.
    EXPECT_EQ(std::string(shortText->text), "qqqqqqq");  // cut to the buffer and ended
}

// Items as a hostile peer might shape them, put straight into the client's receive list.
TEST_F(NetworkNatives, HostileItemsStayWithinTheVariable)
{
    ScriptVariable* ints = client->array("ints", kVarIntArray, 4);
    ScriptVariable* floats = client->array("floats", kVarFloatArray, 4);
    ScriptVariable* text = client->text("text", 8);
    ScriptVariable* pts = client->vectors("pts", 2);
    ScriptVariable* one = client->add("one", kVarInt);
    // A value that no case delivers, so the 0 expected at the end proves that the item was written
    // into the variable.
    one->intValue = 77;
    connect();
    struct Case {
        const char* variable;
        // What the item's header claims, which here need not agree with the data that follows it.
        int32_t kind, count;
        int dataBytes;  // data bytes that arrive after the 24-byte header
    };
    // Counts far above the variable, negative counts, and counts that the data does not cover.
    // 0x40000000 vectors of 12 bytes make 0x300000000 bytes, whose low 32 bits are 0, so a size
    // worked out in 32 bits would come out as nothing.
    const Case cases[] = {
        {"ints", 2, 100000, 8},       {"ints", 2, -5, 2048}, {"floats", 3, 600, 2048},
        {"text", 4, 5000, 2048},      {"text", 4, -1, 16},   {"pts", 5, 1000, 2048},
        {"pts", 5, 0x40000000, 2048}, {"pts", 5, -3, 100},   {"one", 0, 1, 0},
    };
    std::vector<uint8_t> data(kNetItemDataSize);
    // The bytes run from 0x41 to 0x54 and contain no zero. Copied data therefore shows as non-zero
    // in the checks below, and a text can get its end from the receiving side alone.
    for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<uint8_t>(0x41 + k % 20);
    for (const Case& c : cases) {
        NetDelivery d;
        int n = netItemBuild(d.payload, c.kind, c.count, c.variable, data.data(), c.dataBytes);
        ASSERT_GT(n, 0);
        d.length = n;
        // Hands the item to slot 1 as if it had arrived, without a socket, so the next netrecv can
        // take it at once.
        netReceiveCallback(d, 1);
        // Expects 0 for every row: such items are taken and cut to fit, not refused, and none
        // stays behind for the next case with the same name.
        EXPECT_EQ(client->call("int netrecv(char *_name,char *_var_name)", {c.variable, c.variable}), 0)
            << c.variable << " " << c.count;
    }
    // Whatever arrived, writes stayed inside the variables (the sanitizers watch the
    // exact-size buffers), and texts stay ended within their buffer.
    EXPECT_EQ(std::strlen(text->text), 7u);
    EXPECT_EQ(one->intValue, 0);  // no data bytes: the item's zero bytes
    EXPECT_NE(ints->intData[0], 0);
    // The last of four elements, so the variable was filled to its end. The int view is enough to
    // tell, as it shares the floats' storage.
    EXPECT_NE(floats->intData[3], 0);
    EXPECT_NE(pts->intData[5], 0);
}

TEST_F(NetworkNatives, LargeTransferOfFourKilobytes)
{
    ScriptVariable* out = server->text("blob", 4096);
    // The letters repeat every 26 bytes, so a part of the text put in the wrong place shows in the
    // comparison unless it is off by a multiple of 26.
    for (int k = 0; k < 4096; k++) out->text[k] = static_cast<char>('a' + k % 26);
    ScriptVariable* in = client->text("blob", 4096);
    ScriptVariable* tiny = client->text("tiny", 16);
    connect();
    EXPECT_EQ(server->call("int netsendlarge(int to,char * _svar,int size)", {-1, "blob", 4096}), 0);
    int size = -1;
    // The size is stored inside the predicate because the native reports a finished transfer once;
    // asking again after the wait would give -1.
    ASSERT_TRUE(waitFor([&] { return (size = client->call("int netgetlargesize()")) != -1; }));
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(client->call("int netgetlargesize()"), -1);  // reported once
    // A size of 0 sets no limit of its own: the transfer and the variable decide how much is
    // copied.
    EXPECT_EQ(client->call("int netgetlargedata(char * _svar,int size)", {"blob", 0}), 0);
    EXPECT_EQ(std::memcmp(in->text, out->text, 4096), 0);
    // Reading does not use the transfer up; the same 4096 bytes are fetched a second time into a
    // smaller variable.
    EXPECT_EQ(client->call("int netgetlargedata(char * _svar,int size)", {"tiny", 0}), 0);  // cut to 16 bytes
    EXPECT_EQ(std::memcmp(tiny->text, out->text, 16), 0);
    EXPECT_EQ(client->call("int netgetlargedata(char * _svar,int size)", {"nothing", 0}), -1);
    // 100 bytes to node 1 only: one short block completes it.
    EXPECT_EQ(server->call("int netsendlarge(int to,char * _svar,int size)", {1, "blob", 100}), 0);
    ASSERT_TRUE(waitFor([&] { return (size = client->call("int netgetlargesize()")) != -1; }));
    EXPECT_EQ(size, 100);
    // The server program has no variable "score" in this test.
    EXPECT_EQ(server->call("int netsendlarge(int to,char * _svar,int size)", {1, "score", 10}), -1);
}

TEST_F(NetworkNatives, EventsNamesAndAddresses)
{
    ScriptVariable* addr = client->text("addr", 32);
    connect();
    EXPECT_EQ(client->call("int netipstr(int n,char * _var)", {0, "addr"}), 1);
    EXPECT_STREQ(addr->text, "127.0.0.1");
    // Overwritten so that the next check cannot pass on the text left by the call before.
    std::strcpy(addr->text, "x");
    // A number past the two nodes still answers 1 and writes an address, here the same as node
    // 0's.
    EXPECT_EQ(client->call("int netipstr(int n,char * _var)", {7, "addr"}), 1);  // beyond the nodes
    EXPECT_STREQ(addr->text, "127.0.0.1");
    EXPECT_EQ(client->call("int netipstr(int n,char * _var)", {0, "none"}), -1);
    // The name of an active node: cut to 15 characters.
    EXPECT_EQ(client->call("int netname(char * name)", {"averyveryverylongname"}), 0);
    char name[64];
    netLocalName(name, sizeof name);
    EXPECT_STREQ(name, "averyveryverylo");
    // The client leaves: the server reports node 1 once, then nothing.
    EXPECT_EQ(client->call("int netclose()"), 0);
    int e = -1;
    // -1 means that no event is waiting. The call that returns an event also removes it, so the
    // value is kept in `e`.
    ASSERT_TRUE(waitFor([&] { return (e = server->call("int netcheck()")) != -1; }));
    EXPECT_EQ(e, 1);
    EXPECT_EQ(server->call("int netcheck()"), -1);
    // Polled on its own, so the test does not depend on the count having dropped by the time the
    // event can be read.
    EXPECT_TRUE(waitFor([&] { return server->call("int netnb()") == 1; }));
    EXPECT_EQ(client->call("int netnb()"), 0);
}

TEST_F(NetworkNatives, NetconnectRestartsTheSlotsSession)
{
    connect();
    NetSession* first = netSlotSession(1);
    int port = netSessionListenPort(netSlotSession(0));
    // Called with the session still open: the native has to end that one and start another on the
    // same slot, without a netclose from the program.
    ASSERT_EQ(client->call("int netconnect(int port,char *name)", {port, "127.0.0.1"}), 0);
    EXPECT_NE(netSlotSession(1), nullptr);
    int e = -1;
    ASSERT_TRUE(waitFor([&] { return (e = server->call("int netcheck()")) != -1; }));
    EXPECT_EQ(e, 1);  // the first session's logout
    // The old connection's end and the new login reach the server in their own time, so the count
    // of two is awaited.
    EXPECT_TRUE(waitFor([&] { return server->call("int netnb()") == 2 && client->call("int netok()") == 1; }));
    (void)first;
}

TEST_F(NetworkNatives, FailedConnectReportsFailureAndLeavesTheSlotInactive)
{
    // Lets the system choose a free port, notes its number and closes the socket again, which
    // leaves a port where a connection is refused.
    PlatformSocket probe = socketOpenTcp();
    ASSERT_TRUE(socketBind(probe, kLoopback, 0));
    int closedPort = socketLocalPort(probe);
    socketClose(probe);  // nothing listens there now
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client->call("int netconnect(int port,char *name)", {closedPort, "127.0.0.1"}), -1);
    // A refused connection has to be reported soon, not after a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(netSlotSession(1), nullptr);
    EXPECT_EQ(client->call("int netok()"), 0);
    EXPECT_EQ(client->call("int netcheck()"), -1);
}

// These natives get the text itself and not a variable's name, so the calls pass the buffer's
// address, as a script does with netIP(ip).
TEST_F(NetworkNatives, LocalAddressAndMaskIntoTheCallersText)
{
    ScriptVariable* ip = server->text("ip", 32);
    ScriptVariable* cut = server->text("cut", 4);
    // The cell carries the variable's buffer; its room comes from the variable.
    EXPECT_EQ(server->call("int netIP(char *ipstr)", {Arg(ip->text, 0)}), 0);
    EXPECT_STREQ(ip->text, "127.0.0.1");
    EXPECT_EQ(server->call("int netmask(char * mask)", {Arg(ip->text, 32)}), 0);
    EXPECT_STREQ(ip->text, "255.0.0.0");
    EXPECT_EQ(server->call("int netIP(char *ipstr)", {Arg(cut->text, 0)}), 0);
    // The variable has 4 bytes: three characters and the terminator. The count of 0 in the cell is
    // no limit, as the call above with the larger buffer shows.
    EXPECT_STREQ(cut->text, "127");
    EXPECT_EQ(server->call("int netIP(char *ipstr)", {Arg(nullptr)}), 0);  // nothing to write into
}

// The server program leaves a star of three, each program on its own loopback address:
// the first client's program is told it became the server, the other's that it
// reconnected, and both go on as a session of two.
TEST_F(NetworkNatives, ServerLeavingHandsTheSessionOver)
{
    // Slot 2 is not among the fixture's programs, so this test closes its session itself.
    Program third(2);
    int port = 0;  // below the ephemeral range, free on every node address
    // The start depends on the process id, which keeps test processes running side by side from
    // trying the same ports. It lies between 23000 and 27999, and the search ends below 31000.
    for (int p = 23000 + static_cast<int>(getpid() % 5000); p < 31000 && !port; p++) {
        bool free = true;
        for (uint32_t a : {0x7F00000Bu, 0x7F00000Cu, 0x7F00000Du}) {
            PlatformSocket t = socketOpenTcp();
            // Lets the bind succeed although connections from an earlier run still linger on the
            // port.
            socketSetReuseAddress(t);
            free = free && socketBind(t, a, static_cast<uint16_t>(p)) && socketListen(t, 1);
            socketClose(t);
        }
        if (free) port = p;
    }
    ASSERT_GT(port, 0);
    // The variable belongs to the whole process, so it is changed just before each program opens
    // its session; that is how three programs in one process get three addresses.
    setenv("KRU_NET_BIND_ADDRESS", "127.0.0.11", 1);
    ASSERT_EQ(server->call("int netserver(int port)", {port}), 0);
    setenv("KRU_NET_BIND_ADDRESS", "127.0.0.12", 1);
    ASSERT_EQ(client->call("int netconnect(int port,char *name)", {port, "127.0.0.11"}), 0);
    setenv("KRU_NET_BIND_ADDRESS", "127.0.0.13", 1);
    ASSERT_EQ(third.call("int netconnect(int port,char *name)", {port, "127.0.0.11"}), 0);
    // Back to the suite's value for the tests that follow.
    setenv("KRU_NET_BIND_ADDRESS", "127.0.0.1", 1);
    ASSERT_TRUE(waitFor([&] { return client->call("int netnb()") == 3 && third.call("int netok()") == 1; }));
    EXPECT_EQ(server->call("int netclose()"), 0);
    int e1 = -1, e2 = -1;
    ASSERT_TRUE(waitFor([&] { return (e1 = client->call("int netcheck()")) != -1; }));
    ASSERT_TRUE(waitFor([&] { return (e2 = third.call("int netcheck()")) != -1; }));
    // 666 tells the program that it is the server now, 555 that it has been connected to a new
    // one.
    EXPECT_EQ(e1, 666);
    EXPECT_EQ(e2, 555);
    ASSERT_TRUE(waitFor([&] {
        return client->call("int netok()") == 1 && third.call("int netok()") == 1 && client->call("int netnb()") == 2 &&
               third.call("int netnb()") == 2;
    }));
    EXPECT_EQ(netSlotSession(1)->isServer, 1);
    // The third program joined last, as node 2 behind the server and the first client. With the
    // first client now serving as node 0, it moves up to 1.
    EXPECT_EQ(netSlotSession(2)->ownNumber, 1);
    // Data flows in the new session.
    ScriptVariable* v = third.add("v", kVarInt);
    v->intValue = 31;
    ScriptVariable* got = client->add("v", kVarInt);
    // Node 0 is now the program on slot 1, so the item has to arrive at `client`.
    EXPECT_EQ(third.call("int netsendto(int num,char *_name,char *_var_name,int nb)", {0, "v", "v", 1}), 0);
    ASSERT_TRUE(receive(*client, "v", "v"));
    EXPECT_EQ(got->intValue, 31);
    // TearDown closes slots 0 and 1; this session has to end here, before `third` is destroyed.
    third.call("int netclose()");
}

// Scripts call the natives through the real call path: texts written into the
// script's own character arrays, variables found by name, a session opened and closed.
TEST_F(NetworkNatives, ScriptQueriesOwnServerAndClosesIt)
{
    // LOOP prints at each step and the expected output holds those lines once, so the captured run
    // makes a single pass. The results of the natives go through `r` to be echoed.
    const char* text =
        "char ip[32];\nchar s[32];\nint r;\nint v;\n"
        "void OPEN()\n{\n}\nvoid LOOP()\n{\n"
        "r = netcheck();\nechoInt(r);\nr = netok();\nechoInt(r);\n"
        "netIP(ip);\nechoText(ip);\nnetmask(ip);\nechoText(ip);\n"
        "r = netserver(0);\nechoInt(r);\nr = netok();\nechoInt(r);\nr = netnb();\nechoInt(r);\n"
        "r = netipstr(0, \"s\");\nechoInt(r);\nechoText(s);\n"
        "v = 5;\nr = netsend(\"v\", \"v\", 1);\nechoInt(r);\nr = netrecv(\"v\", \"v\");\nechoInt(r);\n"
        "r = netclose();\nechoInt(r);\nr = netok();\nechoInt(r);\n"
        "}\nvoid CLOSE()\n{\n}\n";
    ScriptRunCapture r = runScriptCaptured(text);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // In order: no event and no session, address and mask, then the server started, active, with
    // one node. netipstr gives 1 and the address, the send gives 0, and netrecv gives -1 because a
    // program does not receive its own items. The close gives 0 and the slot is inactive again.
    EXPECT_EQ(r.output, "-1\n0\n127.0.0.1\n255.0.0.0\n0\n1\n1\n1\n127.0.0.1\n0\n-1\n0\n0\n");
    EXPECT_EQ(netSlotSession(0), nullptr);
}

// A session the script leaves open ends with the run, so the runner's next
// program does not inherit it.
TEST_F(NetworkNatives, SessionLeftOpenEndsWithTheRun)
{
    // There is no netclose in this script, not even in CLOSE().
    const char* text =
        "int r;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\nr = netserver(0);\nechoInt(r);\nr = netok();\nechoInt(r);\n"
        "}\nvoid CLOSE()\n{\n}\n";
    ScriptRunCapture r = runScriptCaptured(text);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n1\n");
    EXPECT_EQ(netSlotSession(0), nullptr);
}

TEST_F(NetworkNatives, ScriptJoinsAndSendsToTheServer)
{
    client.reset();  // the script's program takes slot 0's place as a client; the server is slot 3
    // Started directly on slot 3, without a program, so the test itself reads what the script
    // sends.
    ASSERT_EQ(netSlotStart(3, 0, nullptr, 2000), 0);
    int port = netSessionListenPort(netSlotSession(3));
    std::string text =
        "int r;\nint v;\nint ids[3];\nchar t[16];\n"
        "void OPEN()\n{\n"
        "r = netconnect(" +
        std::to_string(port) +
        ", \"127.0.0.1\");\nechoInt(r);\n"
        "r = netnb();\nechoInt(r);\n}\n"
        "void LOOP()\n{\n"
        "v = 42;\nids[0] = 7;\nids[1] = 8;\nids[2] = 9;\nsprintf(t, \"hi\");\n"
        "netsend(\"v\", \"v\", 1);\nnetsend(\"ids\", \"ids\", 3);\nnetsend(\"t\", \"t\", 0);\n"
        "r = netwait();\nechoInt(r);\n}\n"
        "void CLOSE()\n{\nnetclose();\n}\n";
    // The connection is made in OPEN(), so LOOP() can send at once; CLOSE() leaves the session,
    // which the event check at the end relies on.
    ScriptRunCapture r = runScriptCaptured(text);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // netconnect succeeded, the session has two nodes, and netwait gave 0.
    EXPECT_EQ(r.output, "0\n2\n0\n");
    NetReceiveList* list = &netReceiveLists[3];
    ASSERT_TRUE(waitFor([&] { return netReceiveCount(list) == 3; }));
    // One buffer for all three takes; each successful take overwrites it.
    NetReceived* got = new NetReceived;
    // An item is taken by kind and name together, so the kind the script's variable was sent as is
    // checked here too.
    ASSERT_TRUE(netReceiveTake(list, NET_ITEM_INT, "v", got));
    int32_t v = 0;
    // Copied out because the data sits at a byte offset behind the header, where an int need not
    // be aligned.
    std::memcpy(&v, got->item + kNetItemHeaderSize, 4);
    EXPECT_EQ(v, 42);
    // The script's program joined the server as node 1.
    EXPECT_EQ(got->sender, 1);
    ASSERT_TRUE(netReceiveTake(list, NET_ITEM_INT_ARRAY, "ids", got));
    EXPECT_EQ(netItemCount(*got), 3);
    int32_t ids[3];
    std::memcpy(ids, got->item + kNetItemHeaderSize, 12);
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{7, 8, 9}));
    ASSERT_TRUE(netReceiveTake(list, NET_ITEM_STRING, "t", got));
    // "hi" and its terminator make 3 bytes, so the text can be compared in place below.
    EXPECT_EQ(netItemCount(*got), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(got->item + kNetItemHeaderSize), "hi");
    delete got;
    int e = -1;
    ASSERT_TRUE(waitFor([&] { return (e = netSlotTakeEvent(3, 0)) != -1; }));
    EXPECT_EQ(e, 1);  // CLOSE() left the session
    // No program stands for slot 3, so TearDown would leave this session open.
    netSlotEnd(3);
    client = std::make_unique<Program>(1);
}

// Discovery on a free loopback port: the announcer's datagrams reach the listener.
TEST(NetworkDiscoveryNatives, AnnouncerIsFoundOnceByTheListener)
{
    // This test has no fixture, so it registers the natives and sets the environment itself.
    registerScriptBindings();
    setenv("KRU_NET_DISCOVERY_TARGET", "127.0.0.1", 1);
    setenv("KRU_NET_BIND_ADDRESS", "127.0.0.1", 1);
    setenv("KRU_NET_LOCAL_ADDRESS", "127.0.0.1", 1);
    Program p(0);
    ScriptVariable* list = p.text("list", 16 * 4);
    ScriptVariable* names = p.text("names", 16 * 4);
    ScriptVariable* ip = p.text("ip", 32);
    EXPECT_EQ(p.call("int netbroadcastclientend()"), 0);  // sets the instances up, stops nothing
    // Finds a free UDP port in the same way as the TCP probes: bind to 0, read the number, close.
    PlatformSocket probe = socketOpenUdp();
    ASSERT_TRUE(socketBind(probe, kLoopback, 0));
    uint16_t port = socketLocalPort(probe);
    socketClose(probe);
    // Both ends must use the same port. They are set after the netbroadcastclientend call above,
    // so that its set-up cannot put them back.
    netListener.port = port;
    netAnnouncer.port = port;
    // The listener starts first, because a datagram sent to a port that nobody has open is lost.
    EXPECT_EQ(p.call("int netbroadcastclient()"), 0);
    EXPECT_EQ(p.call("int netbroadcast()"), 0);
    EXPECT_TRUE(waitFor([&] { return p.call("int netbroadcastgetlist(char * strlist)", {"list"}) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten more announcements
    // Repeated announcements from one address stay one row.
    EXPECT_EQ(p.call("int netbroadcastgetlist(char * strlist)", {"list"}), 1);
    EXPECT_STREQ(list->text, "127.0.0.1");
    EXPECT_EQ(p.call("int netbroadcastgetlistnames(char * strlist)", {"names"}), 1);
    EXPECT_STREQ(names->text, "Vantorel");
    EXPECT_EQ(p.call("int netbroadcastgetlist(char * strlist)", {"none"}), -1);
    EXPECT_EQ(p.call("int netbroadcastget(char * ip)", {Arg(ip->text, 0)}), 0);
    EXPECT_STREQ(ip->text, "127.0.0.1");
    // Registered without a parameter: with no text the name stays.
    EXPECT_EQ(p.call("int netbroadcastsetname()"), 0);
    EXPECT_STREQ(netAnnouncer.name, "Vantorel");
    // The argument cell is filled although the signature names no parameter, and the native takes
    // the name from it. It is cut to 15 characters below.
    EXPECT_EQ(p.call("int netbroadcastsetname()", {"NamedHostWithALongName"}), 0);
    EXPECT_STREQ(netAnnouncer.name, "NamedHostWithAL");
    EXPECT_EQ(p.call("int netbroadcastend()"), 0);
    EXPECT_EQ(p.call("int netbroadcastclientend()"), 0);
    EXPECT_FALSE(netAnnouncer.active);
    EXPECT_FALSE(netListener.active);
    // The announcer is global and would carry the changed name into later tests.
    netDiscoverySetName(&netAnnouncer, kDiscoveryDefaultName);
    unsetenv("KRU_NET_DISCOVERY_TARGET");
    unsetenv("KRU_NET_BIND_ADDRESS");
    unsetenv("KRU_NET_LOCAL_ADDRESS");
}

// Request handler in Python, appended to the shared head, so its lines keep the indentation of
// that method's body. The clients send the whole URL as the path; the query is therefore split off
// first and the rest is matched by its ending. The replies differ on purpose: with lines before
// the tag, with a Content-Length, and without one.
const std::string kWebServer = std::string(kLoggingHandlerHead) + R"PY(        p = self.path.split("?")[0]
        if p.endswith("party/party.php"):
            body = b"VANTOREL\r\n198.51.100.4\r\nalice 127.0.0.2\r\nbob 127.0.0.3\r\n"
        elif p.endswith("/ask.php"):
            body = b"noise\r\nTAG\r\nrow one\r\nrow two\r\nrow three\r\n"
        elif p.endswith("/five"):
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello")
            return
        elif p.endswith("/nolength"):
            self.wfile.write(b"HTTP/1.0 200 OK\r\n\r\nbody")
            return
        else:
            body = b"TAG\r\nbasic\r\n"
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body)
)PY";

// One server process serves the whole suite, and the lobby natives, which take no host argument,
// are pointed at it through the environment.
class WebNatives : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerScriptBindings();
        ASSERT_NO_FATAL_FAILURE(server.start(kWebServer.c_str(), "kru_web_natives"));
        setenv("KRU_NET_LOBBY_HOST", "127.0.0.1", 1);
    }
    static void TearDownTestSuite()
    {
        server.stop();
        unsetenv("KRU_NET_LOBBY_HOST");
    }
    static std::string lastRequestLine() { return server.lastRequestLine(); }
    // Inline, so the member is defined inside the class and can be shared by the suite's static
    // set-up and the tests.
    static inline LocalHttpServer server;
};

TEST_F(WebNatives, LobbyRowsAndPublicAddress)
{
    Program p(0);
    // Three rows of 8 bytes; the lobby's reply fills two of them.
    ScriptVariable* rows = p.text("rows", 3 * 8);
    ScriptVariable* pub = p.text("pub", 32);
    EXPECT_EQ(p.call("int webRegisterJoin(char * username,char * str,int sizeline)", {"Anna Lee", "rows", 8}), 2);
    // The result is the number of rows. The request line shows the flags of a join: address
    // registered and list asked for, CREATE at 0, and the space in the name sent as %20.
    EXPECT_EQ(lastRequestLine(),
              "GET http://127.0.0.1/party/party.php?SETIP=1&GETIPS=1&DELIP=0&CREATE=0&NAME=Anna%20Lee HTTP/1.0");
    EXPECT_STREQ(rows->text, "alice 1");
    EXPECT_STREQ(rows->text + 8, "bob 127");
    EXPECT_EQ(p.call("int webPublicIP(char * namevar)", {"pub"}), 0);
    // The second line of the lobby's reply, ahead of the player rows.
    EXPECT_STREQ(pub->text, "198.51.100.4");
    EXPECT_EQ(p.call("int webRegisterCreate(char * username,char * str,int sizeline)", {"Bo", "rows", 8}), 2);
    EXPECT_EQ(lastRequestLine(),
              "GET http://127.0.0.1/party/party.php?SETIP=1&GETIPS=1&DELIP=0&CREATE=1&NAME=Bo HTTP/1.0");
    EXPECT_EQ(p.call("int webUpdateInfo(char * str,int sizeline)", {"rows", 8}), 2);
    EXPECT_EQ(lastRequestLine(),
              "GET http://127.0.0.1/party/party.php?SETIP=0&GETIPS=1&DELIP=0&CREATE=0&NAME=WWW HTTP/1.0");
    // Asks for no list, so the unknown variable does not matter here, while the same name makes
    // the join below fail.
    EXPECT_EQ(p.call("int webUnregister(char * username,char * str,int sizeline)", {"Bo", "none", 0}), 0);
    EXPECT_EQ(lastRequestLine(),
              "GET http://127.0.0.1/party/party.php?SETIP=0&GETIPS=0&DELIP=1&CREATE=0&NAME=Bo HTTP/1.0");
    EXPECT_EQ(p.call("int webRegisterJoin(char * username,char * str,int sizeline)", {"Anna", "none", 8}), -1);
    EXPECT_EQ(p.call("int webPublicIP(char * namevar)", {"none"}), -1);
}

TEST_F(WebNatives, RequestsRowsBoundedByTheVariable)
{
    Program p(0);
    ScriptVariable* rows = p.text("rows", 2 * 16);
    // The rows start after the line that equals the key, so "noise" and "TAG" itself are left out.
    // With 2 * 16 bytes and 16 per row the third row is dropped.
    EXPECT_EQ(p.call("int webRequest(char * server,char * php,char * query,char * skey,char * str,int sizeline)",
                     {"127.0.0.1", "ask.php", "a=1&b=2", "TAG", "rows", 16}),
              2);  // three rows in the reply, room for two
    EXPECT_EQ(lastRequestLine(), "GET http://127.0.0.1/ask.php?a=1&b=2 HTTP/1.0");
    EXPECT_STREQ(rows->text, "row one");
    EXPECT_STREQ(rows->text + 16, "row two");
    // The message is sent as given, so it has to bring its own request line and the empty line
    // that ends the head.
    EXPECT_EQ(p.call("int webRequestBasic(char * server,char * msg,char * skey,char * str,int sizeline)",
                     {"127.0.0.1", "GET /basic HTTP/1.0\r\n\r\n", "TAG", "rows", 16}),
              1);
    EXPECT_EQ(lastRequestLine(), "GET /basic HTTP/1.0");
    EXPECT_STREQ(rows->text, "basic");
}

TEST_F(WebNatives, DownloadReplacesTheStringVariable)
{
    Program p(0);
    // Room for 2 characters, while the file has 5 bytes: the native has to give the variable a new
    // buffer. The tests read s->text afresh after the call for that reason.
    ScriptVariable* s = p.text("file", 2);
    ScriptVariable* i = p.add("n", kVarInt);
    i->intValue = 9;
    EXPECT_EQ(p.call("int downloadWEBFile(char *website,char *filename,char *svar)", {"127.0.0.1", "five", "file"}), 5);
    EXPECT_EQ(lastRequestLine(), "GET http://127.0.0.1/five HTTP/1.0");
    ASSERT_NE(s->text, nullptr);
    EXPECT_STREQ(s->text, "hello");
    // The target is an int variable: the call is refused and the value stays.
    EXPECT_EQ(p.call("int downloadWEBFile(char *website,char *filename,char *svar)", {"127.0.0.1", "five", "n"}), -1);
    EXPECT_EQ(i->intValue, 9);
    EXPECT_EQ(p.call("int downloadWEBFile(char *website,char *filename,char *svar)", {"127.0.0.1", "nolength", "file"}),
              -1);
    // A reply without a Content-Length fails with -1, and the variable is left with no text at
    // all.
    EXPECT_EQ(s->text, nullptr);
}

TEST_F(WebNatives, UnreachableServerFails)
{
    Program p(0);
    p.text("rows", 16);
    PlatformSocket probe = socketOpenTcp();
    ASSERT_TRUE(socketBind(probe, kLoopback, 0));
    std::string closed = std::to_string(socketLocalPort(probe));
    socketClose(probe);
    // Sends the natives to a port that was just closed, so the connection itself fails.
    setenv("KRU_NET_HTTP_PORT", closed.c_str(), 1);
    EXPECT_EQ(p.call("int webRegisterJoin(char * username,char * str,int sizeline)", {"A", "rows", 8}), -1);
    EXPECT_EQ(p.call("int webUnregister(char * username,char * str,int sizeline)", {"A", "rows", 8}), -1);
    EXPECT_EQ(p.call("int webRequest(char * server,char * php,char * query,char * skey,char * str,int sizeline)",
                     {"127.0.0.1", "ask.php", "", "TAG", "rows", 8}),
              -1);
    // Here a failed connection gives 0, unlike the other web natives; -1 from this one stands for
    // a wrong variable or a reply without a length.
    EXPECT_EQ(p.call("int downloadWEBFile(char *website,char *filename,char *svar)", {"127.0.0.1", "five", "rows"}), 0);
    // The port setting is shared by the whole process; the suite's server must be reachable again
    // for tests that run after this one.
    setenv("KRU_NET_HTTP_PORT", std::to_string(server.port).c_str(), 1);
}

}  // namespace
