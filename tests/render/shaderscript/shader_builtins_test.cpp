// The built-in functions' GLSL lines: a golden table over every family, the
// recognition order where names overlap, the line counts of the quarter
// grids, the per-call numbering of the locals built-ins declare, the FSR
// read of the sampling built-ins and the selection of the FSR blocks.
#include "render/shaderscript/shader_builtins.h"
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using shadertest::joined;
using shadertest::lines;
using shadertest::Translation;

// a, b, c, d are the variables r0 to r3; samplers 0 and 1 and vertex
// sampler 0 are bound.
struct Variables : Translation {
    // Builds the scene that the expression tests start from. Derived from Translation, it holds a
    // compiler record in c, and the setup changes only that record, so two instances share no
    // registers or error fields.
    Variables()
    {
        // The order fixes the registers: a becomes r0, b r1, c r2 and d r3. The first free
        // temporary is therefore r4, the register in which many expected texts begin their
        // intermediate values. One more name here would shift those texts.
        declare({"a", "b", "c", "d"});
        // Gives pixel sampler 0 the name that the expected reads show, as in texture2D(Tex, ...).
        // These are the bindings of the current state; the per-pass bindings that decide on
        // sharpening are a separate array.
        c->currentRenderStates.samplerBindings[0] = "Tex";
        c->currentRenderStates.samplerBindings[1] = "Tex1";
        // Vertex samplers sit in the same array, offset by kShaderSamplerLimit. That is how
        // sampleVShalf.x(0,a.xy) comes to read VTex while sample(0,a.xy) reads Tex, although both
        // name sampler 0.
        c->currentRenderStates.samplerBindings[kShaderSamplerLimit] = "VTex";
    }
};

// Translates one call per row and compares the emitted text, the operand returned and three error
// fields. The texts also pin down pairs that must agree: Value16ToRGB.zw turns 0.5 into z =
// fract(127.5) = 0.5 and w = 127/255, and RGBToValue16.ba gets back (127 + 0.5)/255 = 0.5.
TEST(ShaderBuiltins, GoldenLines)
{
    // One row is one call. The same expression may appear with several destinations because the
    // destination's swizzle picks the form: rcp(a) gives vec4( 1.0 / r0.w ) for r3 but the plain
    // scalar 1.0 / r0.w for r3.w.
    struct Case {
        // An argument that is itself an expression is worked out into a temporary ahead of the
        // call: in mul_x2(a,b*2.0) the product goes to r4.xy and the call then reads r4.xy.
        const char* expression;
        // The register offered for the value, with or without a swizzle. r3 is also the variable
        // d, so a row that passes d as an argument reads the register it writes to, as
        // TwoValue16ToRGB(a,c*d) does.
        const char* destination;
        // The emitted lines, a newline after each. Spaces count, including the double ones some
        // built-ins write. An empty text means that nothing was emitted, which occurs with an
        // error, as in cmp(a,b), and without one, as in samplebump(a.xy) outside a tiled
        // technique.
        const char* lines;
        // The operand the caller must read afterwards, which need not be the destination:
        // sample.xyz(0,a.xy) offered r3 leaves its value in r4.xyz, and plane(a,b*2.0) in r4.x. An
        // empty string goes with calls that yielded no operand.
        const char* result;
        // Expected values of syntaxError, modifierError and parametersError. An error does not
        // imply empty text: sample(0,a.xyz) still writes its read and sets only the modifier
        // error, and sample(16,a.xy) writes a read of sampler 0 along with a syntax error.
        int syntax, modifier, parameters;
    } cases[] = {
        {"sample(0,a.xy)", "r3", "r3 = texture2D(Tex, vec2(r0.xy))\n", "r3", 0, 0, 0},
        {"sample(16,a.xy)", "r3", "r3 = texture2D(Tex, vec2(r0.xy))\n", "r3", 1, 0, 0},
        {"sample(x,a.xy)", "r3", "r3 = texture2D(Tex, vec2(r0.xy))\n", "r3", 1, 0, 0},
        {"sample(0,a.xyz)", "r3", "r3 = texture2D(Tex, vec2(r0.xyz))\n", "r3", 0, 1, 0},
        {"samplesecondaryhalf(1,a)", "r3",
         "r4.xy = r0.xy\nr4.y = 1.0 - r4.y\nr3 = texture2D(Tex1, r4.xy)\nr3 = 2.0 * r3.xyzw - vec4(1.0,1.0,1.0,1.0)\n",
         "r3", 0, 0, 0},
        {"sample.xyz(0,a.xy)", "r3", "r4 = texture2D(Tex, vec2(r0.xy))\n", "r4.xyz", 0, 0, 0},
        {"samplehalf.xy(0,a.xy)", "r3", "r3 = texture2D(Tex, vec2(r0.xy))\nr3.xy = 2.0 * r3.xy - vec2(1.0,1.0)\n", "r3",
         0, 0, 0},
        {"sampleVShalf.x(0,a.xy)", "r3", "r3 = texture2DLod(VTex, vec2(r0.xy),0.0)\nr3.x = 2.0 * r3.x - 1.0\n", "r3", 0,
         0, 0},
        {"sampleVSOffset(0,a,b.xy)", "r3", "", "", 1, 0, 1},
        {"sampleVSOffsetClamp(0,a.xy,b.xy)", "r3",
         "r4.xy = (r0.xy+vec2(0.5,0.5)) * r1.xy\nr4.x = clamp(r4.x, 0.0, 1.0)\nr4.y = clamp(r4.y, 0.0, 1.0)\nr3 = "
         "texture2DLod(VTex, r4.xy,0.0)\n",
         "r3", 0, 0, 0},
        {"sampleVShalf16(0,a.xy)", "r3",
         "r3 = texture2DLod(VTex, vec2(r0.xy),0.0)\nr3.x = 2.0 * r3.x - 1.0\nr3.y = 2.0*(255.0 * r3.z + r3.y)/255.0 - "
         "1.0\nr3.zw = vec2(0.0,0.0)\n",
         "r3", 0, 0, 0},
        {"samplesecondaryVS(0,a.xy)", "r3",
         "r4.xy = r0.xy\nr4.y = 1.0 - r4.y\nr3 = texture2DLod(VTex, vec2(r4.xy),0.0)\n", "r3", 0, 0, 0},
        {"gatherGreen(0,a.xy)", "r3",
         "vec4 gth_1\ngth_1.xy = floor(r0.xy.xy * SIZETEX.xy) + vec2(-0.5,0.5)\nr3.x = texture2D(Tex, gth_1.xy * "
         "SIZETEX.zw).g\ngth_1.xy = floor(r0.xy.xy * SIZETEX.xy) + vec2(0.5,0.5)\nr3.y = texture2D(Tex, gth_1.xy * "
         "SIZETEX.zw).g\ngth_1.xy = floor(r0.xy.xy * SIZETEX.xy) + vec2(0.5,-0.5)\nr3.z = texture2D(Tex, gth_1.xy * "
         "SIZETEX.zw).g\ngth_1.xy = floor(r0.xy.xy * SIZETEX.xy) + vec2(-0.5,-0.5)\nr3.w = texture2D(Tex, gth_1.xy * "
         "SIZETEX.zw).g\n",
         "r3", 0, 0, 0},
        {"fsrEASU(a.xy)", "r3",
         "FsrEasuCon(SIZETEX.x,SIZETEX.y,SIZETEX.x,SIZETEX.y,SIZEDEST.x,SIZEDEST.y)\nAU2 gxy_1 = AU2(r0.xy.xy * "
         "SIZEDEST.xy)\nAF3 col_1 = FsrEasuF(gxy_1)\nr3 = vec4(col_1.xyz,1.0)\n",
         "r3", 0, 0, 0},
        {"fsrRCAS(0.2,a.xy)", "r3",
         "FsrRcasCon(0.2)\nAU2 gxy_1 = AU2(r0.xy.xy * SIZEDEST.xy)\nAF3 col_1 = FsrRcasF(gxy_1)\nr3 = "
         "vec4(col_1.xyz,1.0)\n",
         "r3", 0, 0, 0},
        {"samplebump(a.xy)", "r3", "", "r3", 0, 0, 0},
        {"mul_x2(a,b*2.0)", "r3.xy", "r4.xy = r1 * 2.0\nr3.xy = 2.0 * r0 * r4.xy\n", "r3.xy", 0, 1, 0},
        {"rcp(a)", "r3", "r3 = vec4( 1.0 / r0.w )\n", "r3", 0, 0, 0},
        {"rcp(a)", "r3.w", "r3.w = 1.0 / r0.w\n", "r3.w", 0, 0, 0},
        {"rcp(a.xy)", "r3", "", "r3", 0, 1, 0},
        {"dotbx2(a,b)", "r3",
         "r4.xyz = r0.xyz - vec3( 0.5, 0.5, 0.5)\nr5.xyz = r1.xyz - vec3( 0.5, 0.5, 0.5)\nr3.x = dot( r4.xyz , r5.xyz "
         ")\nr3 = 4.0 * r3.xxxx\n",
         "r3", 0, 0, 0},
        {"dot4(a,b)", "r3", "r3.x = dot( r0 , r1 )\nr3 = r3.xxxx\n", "r3", 0, 0, 0},
        {"dot(a,b.xy)", "r3.w", "r3.w = dot( r0.xyz , r1.xy )\n", "r3.w", 0, 0, 0},
        {"scale(a,b.x)", "r3", "r3.xyz = r0.xyz * r1.x\nr3.w = 1.0\n", "r3", 0, 0, 0},
        {"HalfScaleNormalize(a)", "r3",
         "r3.xyz = r0.xyz - vec3(0.5,0.5,0.5)\nr3.xyz = normalize( r3.xyz )\nr3.w = 0.0\n", "r3", 0, 0, 0},
        {"FallOffRangeNorm(a)", "r3",
         "r3.w = length( r3.xyz )\nif (r3.w < r0.y)\n{\nr3.z = 1.0\n}\nelse\n{\nif (r3.w > r0.x)\n{\nr3.z = "
         "0.0\n}\nelse\n{\nr3.z = ( r0.x - r3.w ) * r0.z\n}\n}\n",
         "r3", 0, 0, 0},
        {"CompleteFallOffRange(a,b)", "r3", "", "", 1, 0, 1},
        {"CompleteFallOffRange(a,b.w)", "r3",
         "if (r3.w > r0.y)\n{\nif (r3.w > r0.x)\n{\nr1.w = 0.0\n}\nelse\n{\nr1.w *= ( r0.x - r3.w ) * r0.z\n}\n}\n",
         "r3", 0, 0, 0},
        {"CompleteFallOffRangeValue(c.x,a)", "r3", "", "", 1, 0, 1},
        {"load(a)", "r3", "r3.xyz = r0.xyz\nr3.w = 1.0\n", "r3", 0, 0, 0},
        {"frc(a)", "r3", "r3 = r0\n", "r3", 0, 0, 0},
        {"fract(a.xy)", "r3", "r3.xy = fract( r0.xy )\n", "r3.xy", 0, 0, 0},
        {"cmp(a,b,c)", "r3",
         "r3.x = ( r0.x >= 0.0 ) ? r1.x : r2.x\nr3.y = ( r0.y >= 0.0 ) ? r1.y : r2.y\nr3.z = ( r0.z >= 0.0 ) ? r1.z : "
         "r2.z\nr3.w = ( r0.w >= 0.0 ) ? r1.w : r2.w\n",
         "r3", 0, 0, 0},
        {"cmp(a.x,b.x,c.x)", "r3.x", "r3.x = ( r0.x >= 0.0 ) ? r1.x : r2.x\n", "r3.x", 0, 0, 0},
        {"cmp(a,b)", "r3", "", "", 1, 0, 0},
        {"mix_sat(a,b,c.x)", "r3", "r3 =  clamp( mix( r0 , r1 , r2.x  ) , 0.0, 1.0 )\n", "r3", 0, 0, 0},
        {"lerp(a,b,c)", "r3", "r3 =  mix( r0 , r1 , r2  )\n", "r3", 0, 0, 0},
        {"mix(a*2.0,b*3.0,c*0.5)", "r3", "r4 = r0 * 2.0\nr5 = r1 * 3.0\nr6 = r2 * 0.5\nr3 =  mix( r4 , r5 , r6  )\n",
         "r3", 0, 0, 0},
        {"normalize(a)", "r3", "r3.xyz = normalize( r0.xyz )\nr3.w = 0.0\n", "r3", 0, 0, 0},
        {"norm(a)", "r3.x", "r3.x = length( r0 )\n", "r3.x", 0, 0, 0},
        {"norm(a)", "r3", "r3 = vec4( length( r0 ) )\n", "r3", 0, 0, 0},
        {"normecarree(a)", "r3.x", "r3.x = r0.x*r0.x + r0.y*r0.y + r0.z*r0.z \n", "r3.x", 0, 0, 0},
        {"inv(a)", "r3.x", "r3.x = 1.0 / length(r0.xyz)\n", "r3.x", 0, 0, 0},
        {"lit(a)", "r3", "r3 = r0;\n", "r3", 0, 0, 0},
        {"tangent(a*2.0,b*2.0)", "r3",
         "r4 = r0 * 2.0\nr5 = r1 * 2.0\nr3.xyz = cross( -r4.xyz, r5.xyz )\nr6.xyz = cross( vec3(0.0,r4.z,r4.y), r5.xyz "
         ")\nif ( length(r3.xyz) < length(r6.xyz) )\n{\nr3.xyz=r6.xyz\n}\nr3.w = 0.0\n",
         "r3", 0, 0, 0},
        {"iter(1)", "r3", "r3.x = float(b1)\n", "r3.x", 0, 0, 0},
        {"iter(4)", "r3", "", "r3", 1, 0, 0},
        {"iter(x)", "r3", "", "r3", 1, 0, 0},
        {"bx2(a)", "r3", "r3 = 2.0 * (r0 - vec4(0.5,0.5,0.5,0.5))\n", "r3", 0, 0, 0},
        {"log2(b.xy)", "r3", "r3.xy = log2( r1.xy )\n", "r3.xy", 0, 0, 0},
        {"mirror(a.xy)", "r3",
         "r3.xy = fract( r0.xy * 0.5 )*2.0\nr3.xy = vec2(1.0,1.0) - abs( r3.xy - vec2(1.0,1.0) )\n", "r3.xy", 0, 0, 0},
        {"trunc(a)", "r3", "r3 = sign( r0 ) * floor( abs( r0 ) )\n", "r3", 0, 0, 0},
        {"round(a)", "r3", "r3 = floor( r0 + 0.5 )\n", "r3", 0, 0, 0},
        {"rsq(a.x)", "r3.x", "r5.x = 1.0 / sqrt( r0.x )\n", "r5.x", 0, 0, 0},
        {"rsqrt(a)", "r3", "r3 = inversesqrt( r0 )\n", "r3", 0, 0, 0},
        {"atan2(a,b)", "r3", "r3 = atan( r0 , r1 )\n", "r3", 0, 0, 0},
        {"atan(a.xyz)", "r3.x", "r3.x = atan( r0.xyz )\n", "r3.x", 0, 1, 0},
        {"tanh(a)", "r3", "r3 = (exp( r0 ) - exp(-r0))/(exp( r0 ) + exp(-r0))\n", "r3", 0, 0, 0},
        {"cos(a.x)", "r3.xyzwx", "", "r3.xyzwx", 1, 1, 0},
        {"normal_interpolation(a,b,c.x,0.5,M)", "r3",
         "r4.xyz = r0.xyz * r2.x\nr4.xyz = r1.xyz * 0.5 + r4.xyz\nr4.w = 0.0\nr3 = M * r4\nr3.w = 0.0\n", "r3", 0, 0,
         0},
        {"interpolation(a,b,c.x,c.y,M)", "r3",
         "r4.xyz = r0.xyz * r2.x\nr4.xyz = r1.xyz * r2.y + r4.xyz\nr4.w = 1.0\nr3 = M * r4\n", "r3", 0, 0, 0},
        {"interpolate(a,b,c,M)", "r3",
         "r4.xyz = r1.xyz - r0.xyz\nr4.xyz = r2.xyz * r4.xyz + r0.xyz\nr4.w = 1.0\nr3 = M * r4\n", "r3", 0, 0, 0},
        {"normal_interpolation(a,b,c,d)", "r3", "", "", 1, 0, 1},
        {"getImpostorRadius()", "r3", "r3 = vec4(MultiTexCoord2.y,0.0,0.0,0.0)\n", "r3", 0, 0, 0},
        {"getImpostorRadius()", "r3.x", "", "", 1, 0, 0},
        {"clamp(b.xy,0.0,1.0)", "r3", "r3.xy = clamp( r1.xy , 0.0 , 1.0 )\n", "r3.xy", 0, 0, 0},
        {"clamp(a,b)", "r3", "", "", 1, 0, 0},
        {"saturate(b.xy)", "r3", "r3.xy = clamp( r1.xy, 0.0, 1.0 )\n", "r3.xy", 0, 0, 0},
        {"sat(a)", "r3", "r3 = clamp( r0, 0.0, 1.0 )\n", "r3", 0, 0, 0},
        {"saturation(a)", "r3", "", "r4", 1, 0, 0},
        {"RGBToIntensity(a)", "r3", "r3.x = 0.3 * r0.r + 0.6 * r0.g + 0.1 * r0.b\n", "r3", 0, 0, 0},
        {"RGBToIntensity(a)", "r3.y", "r3.y = 0.3 * r0.r + 0.6 * r0.g + 0.1 * r0.b\n", "r3.y", 0, 0, 0},
        {"SignedValue16ToRGB(a)", "r3",
         "r4.x =  0.5 * (1.0 + r0.x)\nr3.x = fract( 255.0 * r4.x )\nr3.y = floor( 255.0 * r4.x) / 255.0\nr3.zw = "
         "vec2(0.0,0.0)\n",
         "r3", 0, 0, 0},
        {"TwoValue16ToRGB(a,c*d)", "r3",
         "r4 = r2 * r3\nr3.x = 0.5 + 0.5 * (r0)\nr3.w = 0.5 + 0.5 * (r4)\nr3.y = floor( 255.0 * r3.x ) / 255.0\nr3.x = "
         "fract( 255.0 * r3.x )\nr3.z = fract( 255.0 * r3.w )\nr3.w = floor( 255.0 * r3.w ) / 255.0\n",
         "r3", 0, 0, 0},
        {"Value16ToRGB.zw(a)", "r3", "r3.z = fract( 255.0 * r0.x )\nr3.w = floor( 255.0 * r0.x) / 255.0\n", "r3", 0, 0,
         0},
        {"Value16ToRGB.z(a)", "r3", "", "r3", 1, 0, 0},
        {"Value16ToRGB(a.z)", "r3",
         "r3.x = fract( 255.0 * r0.z )\nr3.y = floor( 255.0 * r0.z) / 255.0\nr3.zw = vec2(0.0,0.0)\n", "r3", 0, 0, 0},
        {"RGBToValue16.ba(a)", "r3", "r3.x = (255.0 * r0.a + r0.b)/255.0\nr3 = r3.xxxx\n", "r3", 0, 0, 0},
        {"ValueToRGB(a)", "r3",
         "r3 = fract(r0.x * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0))\nr3.yzw -= r3.xyz * vec3(1.0/256.0, "
         "1.0/256.0, 1.0/256.0)\n",
         "r3", 0, 0, 0},
        {"ValueToRGB(a.z)", "r3",
         "r3 = fract(r0.z * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0))\nr3.yzw -= r3.xyz * vec3(1.0/256.0, "
         "1.0/256.0, 1.0/256.0)\n",
         "r3", 0, 0, 0},
        {"Quarter(a.x,a.y,b,c,d,b)", "r3", "", "r3", 0, 0, 0},
        {"EyePositionRelative(a,b,c)", "r3",
         "r4 = vec4(-r2.z,0.0,r2.x,0.0)\nr5 = vec4(r2.y,-r2.x,0.0,0.0)\nr6.xy = vec2(-r2.y,r2.y)\nif ( r6.x < 0.0 ) "
         "r6.x = r6.y;\nr6.x = 1.0 - r6.x\nif ( r6.x < 0.025 ) r4 = r5;\nr5.xyz = cross( r2.xyz , r4.xyz )\nr6 = "
         "normalize( r0 - r1 )\nr3.z = dot(r6.xyz , r2.xyz)\nr3.x = dot(r6.xyz , r4.xyz)\nr3.y = dot(r6.xyz , "
         "r5.xyz)\nr3.w = 0.0\n",
         "r3", 0, 0, 0},
        {"ProcessShadowCoord(a,b)", "r3", "", "", 1, 0, 1},
        {"CalculateShadowMapping(a,b.x,0)", "r3",
         "r4 = texture2D(Tex, vec2(r0.xy))\nr4.x = dot(r4 , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), "
         "1.0/256.0, 1.0))\nr4.x = ( r1.x >= r4.x ) ? 1.0 : 0.0\nif (r0.x < 0.001)\n{\nr4.x = 0.0\n}\nif (r0.y < "
         "0.001)\n{\nr4.x = 0.0\n}\nif (r0.x > 0.999)\n{\nr4.x = 0.0\n}\nif (r0.y > 0.999)\n{\nr4.x = 0.0\n}\nif (r0.z "
         "< 0.001)\n{\nr4.x = 0.0\n}\nr3.x = r4.x\n",
         "r3", 0, 0, 0},
        {"CalculateShadowMappingIntegrate(a,b.x,Tex)", "r3", "", "r3", 1, 0, 0},
        {"BoundsViewIntegrate(a)", "r3", "", "r3", 0, 0, 0},
        {"BoundsView()", "r3", "", "", 1, 0, 1},
        {"ScaleToSecondary(a)", "r3", "r3.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * r0.xy\n", "r3", 0, 0, 0},
        {"SecondarySign()", "r3.xy", "r3.xy = vec2(1.0,1.0)\n", "r3.xy", 0, 0, 0},
        {"SecondarySignFlip", "r3", "r3 = vec4(1.0,1.0,1.0,1.0)\n", "r3", 0, 0, 0},
        {"SecondarySign()", "r3.xyzwx", "", "r3.xyzwx", 1, 1, 0},
        {"max(a)", "r3", "", "", 1, 0, 0},
        {"min(a*2.0,b*3.0)", "r3", "r4 = r0 * 2.0\nr5 = r1 * 3.0\nr3 = min( r4 , r5 )\n", "r3", 0, 0, 0},
        {"equation(a,b)", "r3.w", "r3.w = -dot( r0 , r1 )\n", "r3.w", 0, 0, 0},
        {"equation(a*2.0,b*2.0)", "r3", "r4 = r0 * 2.0\nr5 = r1 * 2.0\nr4.x = -dot( r4 , r5 )\n", "r4.x", 0, 0, 0},
        {"plane(a,b*2.0)", "r3", "r4 = r1 * 2.0\nr4.x = dot( r0 , r4 )\n", "r4.x", 0, 0, 0},
        {"pow(a.xyz,2.0)", "r1.w", "r1.x = pow( r0.x , 2.0 )\nr1.y = pow( r0.y , 2.0 )\nr1.z = pow( r0.z , 2.0 )\n",
         "r1.w", 0, 0, 0},
        {"pow(a.xyz,b.x)", "r3", "r3.xyz = pow( abs(r0.xyz) , r1.x )\n", "r3.xyz", 0, 0, 0},
        {"sge(a,b)", "r3",
         "r3.x = ( r0.x >= r1.x ) ? 1.0 : 0.0\nr3.y = ( r0.y >= r1.y ) ? 1.0 : 0.0\nr3.z = ( r0.z >= r1.z ) ? 1.0 : "
         "0.0\nr3.w = ( r0.w >= r1.w ) ? 1.0 : 0.0\n",
         "r3", 0, 0, 0},
        {"sge(a.x,b)", "r3", "r3 = ( r0.x >= r1 ) ? 1.0 : 0.0\n", "r3", 0, 0, 0},
        {"slt(a*2.0,b*3.0)", "r3",
         "r3 = r0 * 2.0\nr4 = r1 * 3.0\nr3.x = ( r3.x < r4.x ) ? 1.0 : 0.0\nr3.y = ( r3.y < r4.y ) ? 1.0 : 0.0\nr3.z = "
         "( r3.z < r4.z ) ? 1.0 : 0.0\nr3.w = ( r3.w < r4.w ) ? 1.0 : 0.0\n",
         "r3", 0, 0, 0},
    };
    // A fresh record per row restarts the temporaries at r4, the local numbers at _1 and the error
    // fields at 0. With a shared one, a row's text would depend on the rows before it.
    for (const Case& k : cases) {
        Variables t;
        std::string result;
        // This call must come first, since it fills result and the error fields that the next
        // checks read. The expression is added to the message because the table's rows share these
        // few lines.
        EXPECT_EQ(joined(t.expression(k.expression, k.destination, &result)), k.lines) << k.expression;
        EXPECT_EQ(result, k.result) << k.expression;
        EXPECT_EQ(t.c->syntaxError, k.syntax) << k.expression;
        EXPECT_EQ(t.c->modifierError, k.modifier) << k.expression;
        EXPECT_EQ(t.c->parametersError, k.parameters) << k.expression;
    }
}

// Looks names up without translating them. Rows match on the start of the text, so a name that
// begins another name must not take the longer one's calls: sat must leave saturate(a) alone, and
// samplebump must leave samplebumpy(0,a,b).
TEST(ShaderBuiltins, RecognitionOrder)
{
    // One record serves the whole test because the lookups only need its switches.
    // highLevelShaders is changed further down, so the position of a check decides which rows it
    // can find.
    Variables t;
    struct Case {
        // The full call text as the lookup gets it, arguments included. A row name that ends in a
        // dot takes the form with a component suffix: sample.x(0,a) goes to "sample." and not to a
        // plain sample row.
        const char* text;
        const char* row;  // null: no row takes it
    } cases[] = {
        {"sat(a)", "sat"},
        {"saturate(a)", "saturate"},
        {"saturation(a)", nullptr},
        {"Value16ToRGB.zw(a)", "Value16ToRGB."},
        {"Value16ToRGB(a)", "Value16ToRGB"},
        {"RGBToValue16.ba(a)", "RGBToValue16."},
        {"SecondarySignFlip", "SecondarySign"},
        {"samplehalf.xyz(0,a)", "samplehalf."},
        {"sampleVShalf.xy(0,a)", "sampleVShalf."},
        {"sample.x(0,a)", "sample."},
        {"samplesecondaryVShalf16(0,a)", "samplesecondaryVShalf16"},
        {"samplebumpy(0,a,b)", "samplebumpy"},
        {"samplebump(a)", "samplebump"},
        {"normal_interpolate_base(a,b,c)", "normal_interpolate_base"},
        {"QuarterInterpolateSin(a.x,a.y,0.1,a,b,c,d)", "QuarterInterpolateSin"},
        {"CalculateShadowMappingIntegrate(a,b,0)", "CalculateShadowMappingIntegrate"},
        {"exp2(a)", "exp2"},
        {"norme(a)", "norme"},
        {"cosh(a)", "cosh"},
        {"foo(a)", nullptr},
    };
    for (const Case& k : cases) {
        // The record is passed along with the text because a row can depend on the compiler's
        // state as well as on its name, as the checks after the table show.
        const ShaderBuiltin* row = findShaderBuiltin(t.c, k.text);
        // Names that must stay unknown end here, since there is no row whose name could be read.
        // saturation(a) is the telling one: it begins with sat, yet no row may claim it.
        if (!k.row) {
            EXPECT_EQ(row, nullptr) << k.text;
            continue;
        }
        // ASSERT leaves the test at this point, because the next line reads through the pointer.
        ASSERT_NE(row, nullptr) << k.text;
        // Both sides are C strings, so the comparison has to be by content; EXPECT_EQ would
        // compare the two addresses.
        EXPECT_STREQ(row->name, k.row) << k.text;
    }
    // The counts of the three groups: 27 sampling entries, 71 math names and
    // 50 engine names, in the table's order.
    int sampling = 0, math = 0, engine = 0;
    // The table has no stored length. It ends at an entry whose name is null, and this loop, which
    // relies on that entry, would run past the array without it.
    for (const ShaderBuiltin* row = shaderBuiltinTable; row->name; row++) {
        // A row's group is told by its handler function, not by its name or place. A row with some
        // other handler adds to none of the three counts.
        if (row->translate == builtinSampling) sampling++;
        if (row->translate == builtinMath) math++;
        if (row->translate == builtinEngine) engine++;
        if (row->translate == builtinMath) {
            // engine counts the engine rows met so far, so it is still 0 at a math row only if no
            // engine row came earlier. An engine row placed among the math rows fails here and the
            // message names the math row that follows it.
            EXPECT_EQ(engine, 0) << row->name;  // every math row before the engine's
        }
    }
    // Adding or removing a row in a group means changing its number here; an accidental loss from
    // the table shows up as a count one too low.
    EXPECT_EQ(sampling, 27);
    EXPECT_EQ(math, 71);
    EXPECT_EQ(engine, 50);
    // The sampling rows need the high-level switch; phase and sample of the
    // assembly forms only exist without it.
    t.c->highLevelShaders = 0;
    // The text is the same sort of call the high-level rows take, but with the switch off it has
    // to land on a different row, which the scope identifies.
    const ShaderBuiltin* assembly = findShaderBuiltin(t.c, "sample(0,a)");
    ASSERT_NE(assembly, nullptr);
    EXPECT_EQ(assembly->scope, kBuiltinAssemblyOnly);
    // The assembly sample row must not take this text just because it begins with the same
    // letters, so the answer is null and not that row.
    EXPECT_EQ(findShaderBuiltin(t.c, "samplehalf(0,a)"), nullptr);
    // A row whose condition fails hands the text on: scale of an expression
    // ends in the operand fall-through.
    t.c->highLevelShaders = 1;
    std::string result;
    // The row works for scale(a,b.x), where the first argument is a plain variable. With a*2.0
    // there the row declines and no line is written. Only the text is checked here, not the
    // operand or the error fields.
    EXPECT_EQ(joined(t.expression("scale(a*2.0,b)", "r3", &result)), "");
}

// Covers calls with empty parentheses first, then what the same translator writes when the target
// is switched away from GLSL.
TEST(ShaderBuiltins, MissingArgumentsAndOtherTargets)
{
    for (const char* text : {"abs()", "frc()", "HalfScale()", "sqrt()"}) {
        // A new record per text, so a syntaxError of 1 can only come from the call just made.
        Variables t;
        // The result pointer may be null when the caller does not want the operand.
        t.expression(text, "r3", nullptr);
        EXPECT_EQ(t.c->syntaxError, 1) << text;
    }
    // On the D3D assembly target a math call writes its instruction; an
    // engine call without an assembly form is refused there (its
    // destination would be left unwritten).
    Variables t;
    // Two fields together choose the output language. Target 0 with shaderModel3 at 0 gives
    // assembly; the same target with shaderModel3 at 1 gives HLSL, as used further down.
    t.c->target = 0;
    t.c->shaderModel3 = 0;
    std::string result;
    // The destination leads the operand list, and the whole call becomes a single instruction,
    // with no temporary and no assignment.
    EXPECT_EQ(joined(t.expression("mul(a,b)", "r3", &result)), "mul r3,r0,r1\n");
    EXPECT_EQ(result, "r3");
    EXPECT_EQ(t.c->syntaxError, 0);
    EXPECT_EQ(joined(t.expression("RGBToValue(a)", "r3", &result)), "");
    // result still held "r3" from the mul call, so an empty string here shows that a refused call
    // clears the operand. A caller cannot mistake the old register for a new value.
    EXPECT_EQ(result, "");
    EXPECT_EQ(t.c->syntaxError, 1);
    // Cleared by hand because the same record goes on to the HLSL checks, which should not start
    // with the refusal's error in place.
    t.c->syntaxError = 0;
    // fsrEASU writes its HLSL form and sets the FSR pass on the other family too.
    t.c->shaderModel3 = 1;
    // The first three lines equal the GLSL ones; only the last differs, with float4 and 1.0f in
    // place of vec4 and 1.0. The locals carry _1 because neither mul nor the refused RGBToValue
    // used up a number.
    EXPECT_EQ(joined(t.expression("fsrEASU(a.xy)", "r3", &result)),
              "FsrEasuCon(SIZETEX.x,SIZETEX.y,SIZETEX.x,SIZETEX.y,SIZEDEST.x,SIZEDEST.y)\n"
              "AU2 gxy_1 = AU2(r0.xy.xy * SIZEDEST.xy)\nAF3 col_1 = FsrEasuF(gxy_1)\nr3 = float4(col_1.xyz,1.0f)\n");
    // The translation leaves a mark on the record as well as lines: fsrPass is 1 after fsrEASU and
    // 2 after fsrRCAS. appendFsrBlocks later reads it to choose the functions that the emitted
    // calls need.
    EXPECT_EQ(t.c->fsrPass, 1);
    t.expression("fsrRCAS(0.1,a.xy)", "r3", nullptr);
    EXPECT_EQ(t.c->fsrPass, 2);
}

// The grid built-ins interpolate over three by three cells whose corners are the components of
// four vectors: the y argument moves from one vector to the next, the x argument from one
// component to the next. Line counts stand in for full texts, and one variant is spot-checked.
TEST(ShaderBuiltins, QuarterGridLineCounts)
{
    struct Case {
        const char* text;
        size_t lines;
    } cases[] = {
        {"QuarterInterpolate(a.x,a.y,a,b,c,d)", 75},
        {"QuarterInterpolateSin(a.x,a.y,0.1,a,b,c,d)", 87},
        {"Quarter(a.x,a.y,a,b,c,d)", 76},
    };
    for (const Case& k : cases) {
        Variables t;
        // The destination needs its swizzle: the call yields one number, and with a bare r3
        // nothing would be written.
        std::vector<std::string> out = t.expression(k.text, "r3.x", nullptr);
        EXPECT_EQ(out.size(), k.lines) << k.text;
        EXPECT_FALSE(t.anyError()) << k.text;
    }
    Variables t;
    std::vector<std::string> out = t.expression("QuarterInterpolate(a.x,a.y,a,b,c,d)", "r3.x", nullptr);
    // ASSERT, because indexes up to 52 are read next and a shorter vector would be read past its
    // end.
    ASSERT_EQ(out.size(), 75u);
    EXPECT_EQ(out[0], "if (r0.y < 0.333)");
    // Rescales y within the first band to 0..1: y = 0.1665 gives r4.y = 0.5. The matching fraction
    // for x is in r4.x.
    EXPECT_EQ(out[2], "r4.y = (r0.y)/0.333");
    EXPECT_EQ(out[3], "if (r0.x < 0.333)");
    // First cell, left edge: a.x and b.x are blended by the y fraction. The next line does the
    // same for a.y and b.y on the right edge, and the one after blends the two edges by the x
    // fraction into the destination.
    EXPECT_EQ(out[6], "r4.z = r0.x + r4.y*(r1.x - r0.x)");
    EXPECT_EQ(out[7], "r4.w = r0.y + r4.y*(r1.y - r0.y)");
    EXPECT_EQ(out[8], "r3.x = r4.z + r4.x*(r4.w - r4.z)");
    EXPECT_EQ(out[50], "if (r0.y >= 0.666)");
    // The last band divides by 0.334 and not 0.333, since it runs from 0.666 to 1: y = 1 gives
    // 0.334/0.334 = 1, so the far edge meets its corner values exactly.
    EXPECT_EQ(out[52], "r4.y = (r0.y-0.666)/0.334");
    // Without a swizzle on the destination nothing is written.
    EXPECT_TRUE(t.expression("QuarterInterpolate(a.x,a.y,a,b,c,d)", "r3", nullptr).empty());
    // Five arguments where the call takes six. This is reported as a parameter error and no part
    // of the grid is written.
    EXPECT_EQ(joined(t.expression("QuarterInterpolate(a.x,a.y,a,b,c)", "r3.x", nullptr)), "");
    EXPECT_EQ(t.c->parametersError, 1);
}

// Emitted declarations such as vec4 gth_1 land in the same function body, so a repeated name would
// not compile. The number comes from a counter on the record, which is why the calls here share
// one Variables.
TEST(ShaderBuiltins, LocalsAreNumberedPerCall)
{
    // Two calls in one scope declare different names.
    Variables t;
    std::vector<std::string> first = t.expression("gatherRed(0,a.xy)", "r4", nullptr);
    std::vector<std::string> second = t.expression("gatherBlue(0,a.xy)", "r5", nullptr);
    // Nine lines are the declaration plus a coordinate line and a read for each of the four
    // texels. Checked with ASSERT because element 0 is read next.
    ASSERT_EQ(first.size(), 9u);
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(first[0], "vec4 gth_1");
    EXPECT_EQ(second[0], "vec4 gth_2");
    std::vector<std::string> easu = t.expression("fsrEASU(a.xy)", "r4", nullptr);
    std::vector<std::string> rcas = t.expression("fsrRCAS(0.5,a.xy)", "r5", nullptr);
    // Numbering carries on from the two gathers, so one counter serves the different name stems;
    // gxy does not start at 1 of its own.
    EXPECT_EQ(easu[1], "AU2 gxy_3 = AU2(r0.xy.xy * SIZEDEST.xy)");
    EXPECT_EQ(rcas[1], "AU2 gxy_4 = AU2(r0.xy.xy * SIZEDEST.xy)");
    // Within a call the number is taken once and shared: col_4 goes with gxy_4.
    EXPECT_EQ(rcas[2], "AF3 col_4 = FsrRcasF(gxy_4)");
    EXPECT_EQ(t.c->fsrPass, 2);  // the last FSR call wins
    // Going back from fsrRCAS to fsrEASU shows that fsrPass follows the latest call and does not
    // just keep the highest value.
    t.expression("fsrEASU(a.xy)", "r4", nullptr);
    EXPECT_EQ(t.c->fsrPass, 1);
    // A compile starts the numbers again.
    Compiled r(
        "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nTEXTURE T;\nPSVECTOR SIZETEX;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "oPos = iPos;\n[SHADER]\na = gatherRed(0,Tex0.xy);\nb = gatherRed(0,Tex0.xy);\nOut = a+b;\n"
        "[RENDER_STATE]\nTEXTURE[0] T\n[END]\n");
    // Stops here with the compiler's own message if the source is refused, since there would be no
    // fragment program worth searching.
    ASSERT_TRUE(r.ok) << r.message();
    std::string fragment = r.fragment();
    // The finished program ends the declaration with a semicolon, which the line from expression()
    // above does not have, so the search text differs from the one used there.
    EXPECT_NE(fragment.find("vec4 gth_1;"), std::string::npos) << fragment;
    EXPECT_NE(fragment.find("vec4 gth_2;"), std::string::npos) << fragment;
}

// A read of sampler 0 or 1 turns into a call of FsrRcasF0 or FsrRcasF1 only when several
// conditions hold together: that stage is wanted, it has a texture in the first pass, and the
// pixel routines are done. The rows drop one condition at a time and expect the plain read back.
TEST(ShaderBuiltins, SamplingThroughTheSharpening)
{
    struct Case {
        // The wanted and bound values belong to stages 0 and 1 separately: wanting stage 0 leaves
        // sample(1,a.xy) plain. pixelFunctionsDone at 0 means the pixel routines are still being
        // translated; a sharpened read inside FSRSample0 would lead back to the function that
        // calls it.
        int wanted0, wanted1, bound0, bound1, pixelFunctionsDone;
        // The sampler number and the variant both matter. samplehalf takes the sharpened read and
        // then expands its xyz, while samplehalf16 keeps the plain read even with both stages
        // wanted and bound.
        const char* text;
        // The sharpened form scales the coordinate by the destination size first: with SIZEDEST0.x
        // at 800, 0.5 becomes 400. The local is gxy for stage 0 and bxy for stage 1.
        const char* lines;
    } cases[] = {
        {1, 0, 1, 0, 1, "samplehalf(0,a.xy)",
         "AU2 gxy_1 = AU2(r0.xy * SIZEDEST0.xy)\nr4 = FsrRcasF0(vec2(gxy_1),0.0025)\n"
         "r4.xyz = 2.0 * r4.xyz - vec3(1.0,1.0,1.0)\n"},
        {0, 1, 0, 1, 1, "sample(1,a.xy)",
         "AU2 bxy_1 = AU2(r0.xy * SIZEDEST1.xy)\nr4 = FsrRcasF1(vec2(bxy_1),0.0025)\n"},
        // Inside the pixel routines (FSRSample0 among them) the read is plain.
        {1, 0, 1, 0, 0, "sample(0,a.xy)", "r4 = texture2D(Tex, vec2(r0.xy))\n"},
        // Without a texture on stage 0 of the first pass no sharpening
        // function is added to the program, so none is called.
        {1, 0, 0, 0, 1, "sample(0,a.xy)", "r4 = texture2D(Tex, vec2(r0.xy))\n"},
        {1, 0, 1, 0, 1, "sample(1,a.xy)", "r4 = texture2D(Tex1, vec2(r0.xy))\n"},
        {1, 1, 1, 1, 1, "samplehalf16(0,a.xy)",
         "r4 = texture2D(Tex, vec2(r0.xy))\nr4.x = 2.0 * r4.x - 1.0\nr4.y = 2.0*(255.0 * r4.z + r4.y)/255.0 - 1.0\n"
         "r4.zw = vec2(0.0,0.0)\n"},
    };
    for (const Case& k : cases) {
        Variables t;
        t.c->sizeDest0Wanted = k.wanted0;
        t.c->sizeDest1Wanted = k.wanted1;
        // Only whether the first pass has a binding matters for sharpening. The name in a plain
        // read comes from currentRenderStates, which Variables filled, so the row with nothing
        // bound here still reads Tex.
        t.c->passRenderStates[0].samplerBindings[0] = k.bound0 ? "Tex" : nullptr;
        t.c->passRenderStates[0].samplerBindings[1] = k.bound1 ? "Tex1" : nullptr;
        t.c->pixelFunctionsDone = k.pixelFunctionsDone;
        // r4 is the first register after the four variables, so writing to it leaves a to d
        // untouched.
        EXPECT_EQ(joined(t.expression(k.text, "r4", nullptr)), k.lines) << k.text;
        EXPECT_FALSE(t.anyError()) << k.text;
    }
}

// samplebump writes code only in a tiled technique; without the flag the same call yields no lines
// and no error. It gathers four neighbouring normals and combines them, while samplebumpy is a
// shorter routine of its own.
TEST(ShaderBuiltins, TiledBumpNormals)
{
    Variables t;
    t.c->tiledTechnique = 1;
    std::vector<std::string> bump = t.expression("samplebump(a.xy)", "r3", nullptr);
    // Two opening lines, twelve for each of the four corners and seven to combine them, 57 in all.
    // The first corner fills indexes 2 to 13, which is why its offset is checked at 2 and its
    // stored normal at 13.
    ASSERT_EQ(bump.size(), 2u + 4u * 12u + 7u);
    EXPECT_EQ(bump[0], "vec3 a00_1,a10_1,a11_1,a01_1");
    // Snaps the coordinate to the start of its cell. With SIZEDESTZ at (256, 256, 1/256, 1/256),
    // 0.3 becomes floor(76.8)/256 = 76/256, about 0.297, and the corner offsets are then whole
    // steps from there.
    EXPECT_EQ(bump[1], "r5.xy = ( floor(r0.xy.xy * SIZEDESTZ.xy ) )* SIZEDESTZ.zw");
    EXPECT_EQ(bump[2], "r6.xy = r5.xy+vec2(-SIZEDESTZ.z,-SIZEDESTZ.w)");
    EXPECT_EQ(bump[13], "a00_1.xyz = normalize( r6.xyz )");
    // Counted from the end because it belongs to the combining part: x and y of the sum are
    // negated and z is flattened to 0.6 of its size in the line before the last.
    EXPECT_EQ(bump[bump.size() - 2], "r3.xyz *= vec3(-1.0,-1.0,0.6)");
    std::vector<std::string> bumpy = t.expression("samplebumpy(0,a.xy,b)", "r3", nullptr);
    // ASSERT guards the read of element 8 below.
    ASSERT_EQ(bumpy.size(), 10u);
    EXPECT_EQ(bumpy[8], "r7.z = 0.05");                                         // the bump's temporaries are still held
    EXPECT_TRUE(t.expression("samplebumpy(1,a.xy,b)", "r4", nullptr).empty());  // sampler 0 only
    EXPECT_EQ(joined(t.expression("samplebump(a*2.0)", "r4", nullptr)), "");    // not a simple term
    EXPECT_EQ(t.c->syntaxError, 1);
}

TEST(ShaderBuiltins, WrongCountMessage)
{
    // Goes through a whole compile and not a single expression, because the message needs the line
    // number and only a full source has one.
    Compiled r(
        "[VERTEXFORMAT]\nXYZ NORMAL\n[DEFINES]\nMATRIX W;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n"
        "[DIFFUSE]\nn = normal_interpolate(iNorm,iNorm,iNorm);\noDiffuse = n;\n[END]\n");
    EXPECT_FALSE(r.ok);
    // Lines are counted from 0; the text is the call that failed.
    EXPECT_EQ(r.message(), "Parameters error in line : 9 : \"normal_interpolate(iNorm,iNorm,iNorm)\" ");
}

// The block lines of the fragment program of a record in the given state.
std::vector<std::string> blocks(int fsrPass, int wanted0, int wanted1, int bound0, int bound1, int tiled)
{
    // The record is made in two steps: new gives the storage, then ShaderCompiler_construct sets
    // it up. The fields are assigned only after that, on top of its starting values.
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    c->fsrPass = fsrPass;
    c->sizeDest0Wanted = wanted0;
    c->sizeDest1Wanted = wanted1;
    // The names are arbitrary; what counts for the selection is null or not null.
    c->passRenderStates[0].samplerBindings[0] = bound0 ? "A" : nullptr;
    c->passRenderStates[0].samplerBindings[1] = bound1 ? "B" : nullptr;
    c->tiledTechnique = tiled;
    TextLineList list;
    appendFsrBlocks(c, &list);
    // Copies the text into strings of its own, so the returned vector outlives the list that is
    // cleared on the next line.
    std::vector<std::string> out = lines(list);
    clearLineList(&list);
    // Release comes before delete: it works on the record's contents, which are gone once the
    // storage is freed.
    releaseShaderCompiler(c);
    delete c;
    return out;
}

// Compares whole lines, not parts of them. That keeps "#define ASU2 vec2" from being found in
// "#define ASU2 ivec2", and it means a leading tab must be written out in the expected line.
bool has(const std::vector<std::string>& v, const std::string& line)
{
    for (const std::string& s : v)
        if (s == line) return true;
    return false;
}

// Checks which helper text goes into the fragment program for a given state. fsrPass asks for the
// EASU or RCAS functions, the two wants ask for the sharpening of stages 0 and 1, and either kind
// brings in one layer of definitions that the functions are written in.
TEST(ShaderBuiltins, FsrBlockSelection)
{
    // The two layers are told apart by one macro that they define differently: integer vectors in
    // the first, float vectors in the second.
    const std::string layerA = "#define ASU2 ivec2", layerB = "#define ASU2 vec2";
    // A function's heading line stands for its whole block; finding it means the block was added.
    const std::string easu = "AF3 FsrEasuF(AU2 ip)", rcas = "AF3 FsrRcasF(AU2 ip)";
    const std::string rcas0 = "AF4 FsrRcasF0(AU2 ip,AF1 sharpness)", rcas1 = "AF4 FsrRcasF1(AU2 ip,AF1 sharpness)";
    const std::string tiled = "AF4 TiledSample0(AF2 m)";
    // Bound textures and a tiled technique ask for nothing by themselves: without a pass or a want
    // the list stays empty.
    EXPECT_TRUE(blocks(0, 0, 0, 1, 1, 1).empty());
    std::vector<std::string> v = blocks(1, 0, 0, 0, 0, 0);
    // An FSR pass needs no bound texture to get its functions, unlike the sharpening blocks below.
    EXPECT_TRUE(has(v, layerA) && has(v, easu) && !has(v, rcas) && !has(v, layerB));
    // The EASU block declares four constants and the RCAS block a single one named con, so the
    // declaration also shows which of the two was added.
    EXPECT_TRUE(has(v, "AU4 con0,con1,con2,con3;"));
    EXPECT_TRUE(has(v, "AF4 FsrEasuRF(AF2 p){return FSRGatherRed(p);}"));
    v = blocks(2, 0, 0, 0, 0, 0);
    EXPECT_TRUE(has(v, layerA) && has(v, rcas) && !has(v, easu) && has(v, "AU4 con;"));
    v = blocks(0, 1, 0, 0, 0, 0);  // no texture on stage 0: only the layer
    EXPECT_TRUE(has(v, layerB) && !has(v, rcas0) && !has(v, tiled));
    v = blocks(0, 0, 1, 0, 1, 0);
    EXPECT_TRUE(has(v, layerB) && has(v, rcas1) && !has(v, rcas0));
    // The stage 1 function must fetch through FSRSample1; reading through stage 0's routine would
    // sharpen the wrong texture.
    EXPECT_TRUE(has(v, "return FSRSample1(map.xy);"));
    v = blocks(0, 1, 0, 1, 0, 1);
    // The tiled sampler comes on top of the stage 0 sharpening, whose FsrRcasF0 it calls, so both
    // have to be present.
    EXPECT_TRUE(has(v, layerB) && has(v, rcas0) && has(v, tiled));
    // The strength 0.0025 is the same as in the calls that the sampling built-ins emit, so a
    // change to one calls for a change to the other.
    EXPECT_TRUE(has(v, "\tAF4 col = FsrRcasF0(AF2(gxy),0.0025);"));
    EXPECT_TRUE(has(v, "\tAU2 gxy = AU2(m.xy * SIZEDEST0.xy);"));
    // Both wants with an FSR pass: the first layer serves all blocks (the two
    // layers define the same names in two forms).
    v = blocks(2, 1, 1, 1, 1, 0);
    EXPECT_TRUE(has(v, layerA) && !has(v, layerB) && has(v, rcas) && has(v, rcas0) && has(v, rcas1));
    // This state asks for the EASU pass, both stages and the tiled sampler together. The check
    // covers the form of the text: no empty line, and under 200 characters a line.
    for (const std::string& line : blocks(1, 1, 1, 1, 1, 1)) {
        EXPECT_FALSE(line.empty());
        EXPECT_LT(line.size(), 200u) << line;
    }
    // The layers hold the macros and helpers the bodies use.
    v = blocks(1, 0, 0, 0, 0, 0);
    // Taken with an FSR pass, so these are the first layer's forms. AP1 is bool here and uint in
    // the second layer, which shows that the two cannot simply be swapped.
    for (const char* line : {"#define AF1 float", "#define AU4 vec4", "#define AP1 bool", "#define AF3_(x) vec3(x,x,x)",
                             "#define INOUT inout", "AF1 ARcpF1(AF1 a) {return 1.0/a;}",
                             "AF1 AMax3F1(AF1 x,AF1 y,AF1 z){return max(x,max(y,z));}",
                             "AF1 ASatF1(AF1 a) {return AMinF1(1.0,AMaxF1(0.0,a));}"})
        EXPECT_TRUE(has(v, line)) << line;
    v = blocks(0, 1, 0, 0, 0, 0);
    // The state above wants stage 0 without a texture, which gives the layer alone. A line found
    // here therefore comes from the layer and not from a function body.
    for (const char* line : {"#define AP1 uint", "#define ASU1 float", "#define AF1_(x) ((AF1)x)"})
        EXPECT_TRUE(has(v, line)) << line;
}

}  // namespace
