// The petals natives while updates run on the job pool: the emitters,
// field writes, particle reads and draws of the script's thread against the
// steps that petalsCalculate queues, and petalsKill, petalsReset and
// petalsInit on a slot whose set is being updated. Run under
// ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <cmath>

#include "renderers/petals.h"
#include "tests/natives/native_calls.h"

namespace {

void fire(int set, float x)
{
    call("int petalsAddFire(int cnt,float x,float y,float z,float r,float g,float b,int nt)",
         {I(set), F(x), F(0), F(0), F(1), F(1), F(1), I(3)});
}
void calculate(int set) { call("int petalsCalculate(int cnt,float dt)", {I(set), F(1.0f)}); }

TEST(PetalsNativesThreads, EmittersReadsAndDrawsWhileUpdatesRun)
{
    petalsKillAll();
    petalsSwitchBase(0);
    ASSERT_EQ(call("int petalsInit(int cnt,int nb)", {I(0), I(3000)}), 0);
    ASSERT_EQ(call("int petalsInit(int cnt,int nb)", {I(1), I(3000)}), 1);
    int64_t seen = 0;
    for (int n = 0; n < 3000; n++) {
        fire(0, float(n % 40));
        call("int petalsAddGroove(int cnt,float x,float y,float z,float r,float g,float b,float R,int nt)",
             {I(1), F(float(n % 30)), F(0), F(0), F(1), F(1), F(1), F(2), I(4)});
        if (n % 50 == 0) {
            calculate(0);
            calculate(0);
            calculate(1);
        }
        call("int petalsSetForce(int cnt,float x,float y,float z)", {I(0), F(0), F(0.1f), F(0)});
        call("int petalsSetAlpha(int cnt,float alpha)", {I(1), F(0.5f)});
        seen += call("int petalsGetNbParticles(int cnt)", {I(0)});
        seen += call("int petalsGetTextureParticle(int cnt,int n)", {I(1), I(n % 7)});
        const float r = callFloat("float petalsGetRadiusParticle(int cnt,int n)", {I(0), I(n % 11)});
        EXPECT_TRUE(std::isfinite(r));
        call("int petalsDraw(int n)", {I(0)});
        if (n % 200 == 0) call("int petalsDelAlphaZero(int cnt)", {I(0)});
    }
    petalsWaitSteps();
    EXPECT_GT(seen, 0);
    PetalsSet* a = petalsSetAt(0);
    ASSERT_NE(a, nullptr);
    EXPECT_LE(a->count, a->capacity);
    EXPECT_EQ(a->busy.load(), 0);
    call("int petalsKill(int nt)", {I(0)});
    call("int petalsKill(int nt)", {I(1)});
}

TEST(PetalsNativesThreads, KillResetAndInitDuringAnUpdate)
{
    petalsKillAll();
    petalsSwitchBase(0);
    for (int round = 0; round < 15; round++) {
        ASSERT_EQ(call("int petalsInit(int cnt,int nb)", {I(7), I(3000)}), 7);
        for (int i = 0; i < 3000; i++) fire(7, float(i));
        for (int k = 0; k < 4; k++) calculate(7);
        switch (round % 3) {
        case 0: call("int petalsKill(int nt)", {I(7)}); break;
        case 1:
            call("int petalsReset(int nt)", {I(7)});
            EXPECT_EQ(call("int petalsGetNbParticles(int cnt)", {I(7)}), 0);
            break;
        default: break;  // the next petalsInit replaces the set once its update has ended
        }
    }
    call("int petalsKill(int nt)", {I(7)});
    EXPECT_EQ(petalsSetAt(7), nullptr);
    petalsWaitSteps();
}

}  // namespace
