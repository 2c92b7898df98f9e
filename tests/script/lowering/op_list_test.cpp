// Op lists: building, copying, clearing, releasing and flattening, the
// opcode names and the address-free dump.
#include "script/lowering/op_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "bindings/script_bindings.h"

namespace {

// One list and the function that owns it. The function's temporaries, locals and first parameter
// point into arrays held by the fixture itself, so a test can use their addresses as operands and
// know which names the dump must print for them.
struct OpListTest : ::testing::Test {
    ScriptFunction* owner = nullptr;
    ScriptOpList list;
    ScriptVariable locals[3] = {};
    float floatTemps[128] = {};
    int32_t intTemps[128] = {};
    uint8_t boolTemps[128] = {};
    float arrayData[4] = {};

    void SetUp() override
    {
        owner = new ScriptFunction();
        owner->floatTemps = floatTemps;
        owner->intTemps = intTemps;
        owner->boolTemps = boolTemps;
        const char* names[] = {"x", "a", "arr"};
        for (int i = 0; i < 3; i++) locals[i].name = const_cast<char*>(names[i]);
        locals[2].type = 6;
        // The count matches arrayData, so an operand at arrayData + 1 falls inside this local and
        // is dumped as arr[]+1.
        locals[2].count = 4;
        locals[2].floatData = arrayData;
        owner->locals = locals;
        owner->localCount = 3;
        owner->params[0].name = const_cast<char*>("p");
        // The list keeps the pointer to owner, so what a test changes in owner later, such as
        // globalsTable, still shows in the dump.
        initOpList(&list, owner);
    }
    void TearDown() override
    {
        // The list goes first, while the owner it points to still exists. This also frees nodes
        // that a test appended after its own release.
        releaseOpList(&list);
        delete owner;
    }

    // appends an operation whose literal tells it apart
    ScriptOpNode* add(int32_t opcode, int32_t literal)
    {
        ScriptOpNode* node = appendOp(&list);
        node->opcode = opcode;
        node->literal = literal;
        return node;
    }

    static std::string dump(const ScriptOpList* l)
    {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        dumpOpList(out, l);
        // The stream must be closed before text and size are read, because open_memstream settles
        // both on a flush or close. The buffer then belongs to the caller, hence the free below.
        std::fclose(out);
        std::string result(text, size);
        std::free(text);
        return result;
    }
};

TEST_F(OpListTest, InitAndDefaultNodes)
{
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.nodeCount, 0);
    EXPECT_EQ(list.ops, nullptr);
    EXPECT_EQ(list.owner, owner);
    EXPECT_TRUE(opListIsEmpty(&list));

    ScriptOpNode* n = appendOp(&list);
    EXPECT_EQ(n->opcode, kScriptOpNone);
    EXPECT_EQ(n->dest, nullptr);
    EXPECT_EQ(n->operandA, nullptr);
    EXPECT_EQ(n->operandB, nullptr);
    // A node left at this marker gets no bound= in its dump line, while one with a real bound,
    // such as 4, does.
    EXPECT_EQ(n->bound, kScriptOpUnknownBound);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->prev, nullptr);
    EXPECT_EQ(list.first, n);
    EXPECT_EQ(list.last, n);
    EXPECT_FALSE(opListIsEmpty(&list));

    ScriptOpNode* m = appendOp(&list);
    EXPECT_EQ(n->next, m);
    EXPECT_EQ(m->prev, n);
    EXPECT_EQ(list.last, m);
    EXPECT_EQ(list.nodeCount, 2);
}

TEST_F(OpListTest, FlattenCopiesInOrderAndFreesTheNodes)
{
    // Its address is just a value to compare after the copy; nothing runs the list, so nothing is
    // written here.
    float cell = 0;
    ScriptOpNode* first = add(BYTECODE_MOVLITERALFF, 1);
    first->dest = &cell;
    first->offset = -3;
    first->stride = 7;
    first->bound = 12;
    add(BYTECODE_ADDIII, 2);
    add(BYTECODE_OFFSET3, 3);
    // Flattening moves the operations from linked nodes into one array: opCount takes over from
    // nodeCount, and the node list is left empty.
    flattenOpList(&list);
    ASSERT_NE(list.ops, nullptr);
    ASSERT_EQ(list.opCount, 3);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.nodeCount, 0);
    EXPECT_EQ(list.ops[0].opcode, BYTECODE_MOVLITERALFF);
    EXPECT_EQ(list.ops[0].dest, &cell);
    EXPECT_EQ(list.ops[0].offset, -3);
    EXPECT_EQ(list.ops[0].stride, 7);
    EXPECT_EQ(list.ops[0].bound, 12);
    // The literals were handed out as 1, 2, 3 in append order, so ops[i] must hold i + 1 if the
    // order survived.
    for (int i = 0; i < 3; i++) EXPECT_EQ(list.ops[i].literal, i + 1);
    // The nodes are gone, yet the list does not count as empty, because flattened operations count
    // too.
    EXPECT_FALSE(opListIsEmpty(&list));
}

TEST_F(OpListTest, SecondFlattenDiscardsLaterNodes)
{
    add(BYTECODE_MOVII, 1);
    flattenOpList(&list);
    ScriptOp* firstArray = list.ops;
    add(BYTECODE_MOVFF, 2);
    add(BYTECODE_MOVFF, 3);
    flattenOpList(&list);
    // The first flatten is final. The array is neither rebuilt nor extended, and the two MOVFF
    // nodes are dropped, so operations must be complete before a list is flattened.
    EXPECT_EQ(list.ops, firstArray);
    EXPECT_EQ(list.opCount, 1);
    EXPECT_EQ(list.ops[0].literal, 1);
    EXPECT_EQ(list.nodeCount, 0);
    EXPECT_EQ(list.first, nullptr);
}

TEST_F(OpListTest, EmptyListFlattensToZeroOperationsForGood)
{
    flattenOpList(&list);
    // Even without operations the array pointer is set, which marks the list as flattened. That is
    // why the MOVII added below cannot get in any more.
    EXPECT_NE(list.ops, nullptr);
    EXPECT_EQ(list.opCount, 0);
    // Emptiness follows the number of operations, not whether ops is null.
    EXPECT_TRUE(opListIsEmpty(&list));
    add(BYTECODE_MOVII, 1);
    flattenOpList(&list);
    EXPECT_EQ(list.opCount, 0);
}

TEST_F(OpListTest, AppendCopyKeepsTheSource)
{
    ScriptOpList other;
    initOpList(&other, owner);
    add(BYTECODE_SUBIII, 1);
    for (int i = 0; i < 3; i++) {
        ScriptOpNode* n = appendOp(&other);
        n->opcode = BYTECODE_ADDFFF;
        n->literal = 10 + i;
    }
    // Starts the source's cursor on a node so that the check after the copy can show it ends up
    // null; a caller cannot keep a position there across a copy.
    other.cursor = other.first;
    appendOpListCopy(&list, &other);
    EXPECT_EQ(list.nodeCount, 4);
    EXPECT_EQ(other.nodeCount, 3);
    EXPECT_EQ(other.cursor, nullptr);
    // The list's own operation stays in front, and the three copied ones follow in source order.
    int32_t expected[] = {1, 10, 11, 12};
    int i = 0;
    for (ScriptOpNode* n = list.first; n; n = n->next, i++) {
        EXPECT_EQ(n->literal, expected[i]);
        if (i > 0) {  // copies, not the source's nodes
            for (ScriptOpNode* s = other.first; s; s = s->next) EXPECT_NE(n, s);
        }
    }
    EXPECT_EQ(i, 4);
    EXPECT_EQ(list.last->literal, 12);
    EXPECT_EQ(list.last->prev->literal, 11);
    // the source can still be cleared on its own, as a merged line's list is
    clearOpNodes(&other);
    EXPECT_EQ(other.first, nullptr);
    EXPECT_EQ(other.nodeCount, 0);
    EXPECT_EQ(list.nodeCount, 4);
    releaseOpList(&other);

    // a list copied into itself doubles once
    appendOpListCopy(&list, &list);
    // Four nodes become eight. The copy has to stop at the node that was last when it began;
    // following next until null would keep meeting the nodes just appended.
    EXPECT_EQ(list.nodeCount, 8);
    EXPECT_EQ(list.last->literal, 12);
}

TEST_F(OpListTest, ClearKeepsOpsReleaseFreesAll)
{
    add(BYTECODE_MOVII, 1);
    flattenOpList(&list);
    ScriptOp* ops = list.ops;
    add(BYTECODE_MOVII, 2);
    // Clearing drops the pending nodes but leaves the flattened array alone, whereas releasing,
    // further down, drops both and resets the counts.
    clearOpNodes(&list);
    EXPECT_EQ(list.nodeCount, 0);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.ops, ops);
    add(BYTECODE_MOVII, 3);
    releaseOpList(&list);
    EXPECT_EQ(list.ops, nullptr);
    EXPECT_EQ(list.opCount, 0);
    EXPECT_EQ(list.nodeCount, 0);
    EXPECT_TRUE(opListIsEmpty(&list));
    // the record can be used again
    add(BYTECODE_MOVII, 4);
    EXPECT_EQ(list.nodeCount, 1);

    ScriptOpList* heap = newOpList(owner);
    ScriptOpNode* n = appendOp(heap);
    n->opcode = BYTECODE_MOVII;
    // Deleting takes the record together with the node still linked in it, and a null list is
    // accepted.
    deleteOpList(heap);
    deleteOpList(nullptr);
}

TEST_F(OpListTest, OpcodeNames)
{
    std::set<std::string> seen;
    // Codes below the count must have a name of their own. The insert fails on a duplicate, and
    // NOP is kept for numbers outside the range.
    for (int32_t op = 0; op < kScriptOpcodeCount; op++) {
        const std::string name = opcodeName(op);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "NOP") << op;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    // Literal numbers pin the numbering itself, so an opcode inserted in the middle would shift
    // later ones and fail here. ofsOpcode picks the variant for an index register: FNSFLOAT with
    // register 1 is named FNSFLOATOFS1.
    const struct {
        int32_t opcode;
        const char* name;
    } cases[] = {
        {BYTECODE_MOVII, "MOVII"},
        {11, "MULFFF"},
        {19, "ADDFFF"},
        {20, "DIVIII"},
        {35, "SUBFFF"},
        {47, "MODULO"},
        {59, "IFLOATP"},
        {71, "SUBFLOATDIF"},
        {93, "SUBFLOATDIFPTR"},
        {99, "VOIDFUNCTIONFLOAT"},
        {121, "INFIIN"},
        {124, "ADDLITERALFFF"},
        {151, "INSFLOATPTR"},
        {152, "STOREINTSTRUCTFOFS"},
        {165, "INSFLOATPTROFS"},
        {ofsOpcode(BYTECODE_FNSFLOAT, 1), "FNSFLOATOFS1"},
        {ofsOpcode(BYTECODE_SUBINTSTRUCTF, 2), "SUBINTSTRUCTFOFS2"},
        {207, "INSFLOATPTROFS3"},
        {208, "OFFSET0"},
        {211, "OFFSET3"},
        {212, "NOP"},
        {-1, "NOP"},
        {100000, "NOP"},
    };
    for (const auto& c : cases) EXPECT_STREQ(opcodeName(c.opcode), c.name) << c.opcode;
}

TEST_F(OpListTest, IndexRegisterAccessIsRangeChecked)
{
    // Registers 0 to 3 exist and have storage; the numbers just outside, -1 and 4, give null
    // instead of a neighbouring address.
    for (int k = 0; k < kIndexRegisterCount; k++) EXPECT_NE(indexRegister(k), nullptr);
    EXPECT_NE(indexRegister(0), indexRegister(3));
    EXPECT_EQ(indexRegister(-1), nullptr);
    EXPECT_EQ(indexRegister(4), nullptr);
}

TEST_F(OpListTest, DumpNamesOperandRolesWithoutAddresses)
{
    ScriptOpNode* n = add(BYTECODE_ADDLITERALFFF, 0);
    n->dest = &locals[0].floatValue;
    n->operandA = &locals[1].floatValue;
    // Replaces the integer literal with a float one. The dump shows K for opcodes that use a
    // literal, here as 2.5 and for EQUALIIN as the integer 3, and leaves it out for MOVFF.
    setOpLiteralFloat(n, 2.5f);
    n = add(BYTECODE_FFLOAT, 0);
    n->dest = &floatTemps[1];
    n->operandA = arrayData;
    n->operandB = &intTemps[0];
    n->bound = 4;
    n = add(BYTECODE_STOREINTDIIPTR, 0);
    n->dest = &owner->params[0].intData;
    n->operandA = &locals[1].intValue;
    n->operandB = &boolTemps[2];
    // operandB stays null here: the dump takes R3 from the opcode variant.
    n = add(ofsOpcode(BYTECODE_FNSINT, 3), 0);
    n->dest = &floatTemps[0];
    n->operandA = arrayData + 1;
    n->offset = 2;
    n->stride = 5;
    n = add(BYTECODE_EQUALIIN, 3);
    n->dest = &boolTemps[0];
    n->operandA = &intTemps[5];
    // This address belongs to no local, temporary, parameter or global of the owner, so it can
    // only be dumped as ext.
    int32_t outside = 0;
    n = add(BYTECODE_VOIDFUNCTIONINT, 0);
    n->operandB = &outside;

    // an engine global as the argument of a native callee
    ScriptBindingTable* table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    float pi = 3.0f;
    table->records[1] = {kBindingFloatGlobal, "PI", nullptr, &pi, nullptr, nullptr, nullptr};
    // The end record closes the table, so the search for a global's address stops after PI.
    table->records[2] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    owner->globalsTable = table;
    ScriptFunction* callee = new ScriptFunction();
    callee->name = const_cast<char*>("half");
    // Linking the callee to the owner lets the dump name its cells: param1 is shown as
    // half:param1.f, and the first parameter as operand B of a call stands for the callee, half().
    owner->firstFunctionRef = callee;
    n = add(BYTECODE_MOVFF, 0);
    n->dest = &callee->params[1].floatValue;
    n->operandA = &pi;
    n = add(BYTECODE_FLOATFUNCTIONFLOAT, 0);
    n->dest = &floatTemps[0];
    n->operandB = &callee->params[0];
    // The routine is shown just as set or none, since its address would differ between runs.
    n->routine = opRoutine(static_cast<ScriptFloatRoutine>([](ScriptVariable*) { return 0.0f; }));
    EXPECT_EQ(dump(&list),
              "oplist nodes 8\n"
              "0 ADDLITERALFFF D=x.f A=a.f B=- K=2.5\n"
              "1 FFLOAT D=ft1 A=arr[] B=it0 bound=4\n"
              "2 STOREINTDIIPTR D=p.intData* A=a.i B=bt2\n"
              "3 FNSINTOFS3 D=ft0 A=arr[]+1 B=R3 ofs=2 stride=5\n"
              "4 EQUALIIN D=bt0 A=it5 B=- K=3\n"
              "5 VOIDFUNCTIONINT D=- A=- B=ext routine=none\n"
              "6 MOVFF D=half:param1.f A=T:PI B=-\n"
              "7 FLOATFUNCTIONFLOAT D=ft0 A=- B=half() routine=set\n");
    flattenOpList(&list);
    const std::string flat = dump(&list);
    // Searching with rfind from position 0 tests a prefix: the header changes from nodes to flat,
    // and the first operation must print exactly as before.
    EXPECT_EQ(flat.rfind("oplist flat 8\n0 ADDLITERALFFF D=x.f A=a.f B=- K=2.5\n", 0), 0u) << flat;
    delete callee;
    owner->globalsTable = nullptr;
    std::free(table);
    EXPECT_EQ(dump(nullptr), "oplist (none)\n");
}

}  // namespace
