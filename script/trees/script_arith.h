// Script arithmetic with defined results: the int operations, float to int
// conversion and the script's sine and cosine approximations. Constant
// folding and every evaluator use these, so all paths give what the x86
// instructions give (cvttss2si, idiv, shl/sar with the count masked to 5 bits)
// instead of undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>

// Quotient of an int division by zero in expression trees.
constexpr int32_t kTreeIntDivByZero = 999999;
// The same in token-text and constant evaluation.
constexpr int32_t kTokenIntDivByZero = 99999999;

// Float to int truncated toward zero; NaN and values outside the int range give
// INT32_MIN (the x86 "integer indefinite" value).
inline int32_t scriptFloatToInt(float value)
{
    if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;  // also NaN
    return static_cast<int32_t>(value);
}

inline int32_t scriptFloatToInt(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Wrapping int arithmetic (two's complement).
inline int32_t scriptAddInt(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t scriptSubInt(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t scriptMulInt(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t scriptNegInt(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// Int quotient truncated toward zero; a zero divisor gives `byZero`;
// INT_MIN / -1 gives INT_MIN (the wrapped quotient).
inline int32_t scriptDivInt(int32_t a, int32_t b, int32_t byZero)
{
    if (b == 0) return byZero;
    if (b == -1) return scriptNegInt(a);
    return a / b;
}

// Int remainder with the sign of the dividend; a zero divisor gives `byZero`;
// INT_MIN % -1 gives 0.
inline int32_t scriptModInt(int32_t a, int32_t b, int32_t byZero)
{
    if (b == 0) return byZero;
    if (b == -1) return 0;
    return a % b;
}

// Shifts with the count masked to 5 bits as the x86 shift instructions do.
inline int32_t scriptShiftLeft(int32_t a, int32_t count)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(count) & 31u));
}
inline int32_t scriptShiftRight(int32_t a, int32_t count)
{  // arithmetic
    const uint32_t n = static_cast<uint32_t>(count) & 31u;
    const uint32_t u = static_cast<uint32_t>(a);
    if (a >= 0) return static_cast<int32_t>(u >> n);
    return static_cast<int32_t>(~(~u >> n));
}

// The script's approximations of sine and cosine (parabola through the
// half period, optionally refined). Coefficients computed in float.
inline constexpr float kScriptPi = 3.14159265358979f;
inline constexpr float kScriptSinLinear = 4.0f / kScriptPi;                    // 1.27323949
inline constexpr float kScriptSinQuadratic = -4.0f / (kScriptPi * kScriptPi);  // -0.405284703
inline constexpr float kScriptSinRefine = 0.225f;
inline constexpr float kScriptHalfPiNegative = -1.57079637f;

inline float scriptSinParabola(float x, bool refined)
{
    const float turns = x / kScriptPi;
    const int32_t q = scriptFloatToInt(turns);
    const float r = (turns - static_cast<float>(q)) * kScriptPi;
    float y = (kScriptSinLinear + kScriptSinQuadratic * std::fabs(r)) * r;
    if (refined) y = y + kScriptSinRefine * (y * std::fabs(y) - y);
    if (q & 1) y = -y;
    return y;
}

inline float fastSin(float x) { return scriptSinParabola(x, false); }
inline float fastSinRefined(float x) { return scriptSinParabola(x, true); }
inline float fastCos(float x) { return scriptSinParabola(x - kScriptHalfPiNegative, false); }
inline float fastCosRefined(float x) { return scriptSinParabola(x - kScriptHalfPiNegative, true); }
