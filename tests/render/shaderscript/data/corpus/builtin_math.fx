// The arithmetic and math built-ins: products, reciprocal and dot forms,
// loads, fall-off ranges, fractions, comparisons, interpolation, vectors,
// the unary functions and trigonometry, with the loop counter inside a loop.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    PSVECTOR P1;
    PSVECTOR P2;
    PSVECTOR P3;
    PSVECTOR RANGE;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos;
    [MAPPING0]
        oTexture0 = iPos;
    [SHADER]
        a = mul_x2(P1,P2);
        a = a + mul_x4(P1,P2*0.5);
        a = a + mul_sat(P1,P2) + mul(P1,P3);
        b = rcp(P1) + reciprocal(P2);
        c = dot_sat(P1,P2) + dotofbx2(P1,P2) + dotbx2(P2,P3);
        c = c + dot4(P1,P2) + dot(P1,P3);
        d.w = dot(P1,P2.xyz);
        e = scale(P1,P2.x);
        e = e + HalfScale(P1) + HalfScaleNormalize(P2) + HalfScaleNorm(P3);
        f = P1;
        f = FallOffRange(RANGE);
        g = P2;
        g = FallOffRangeNorm(RANGE);
        h = FallOffRangeValue(P1.w,RANGE);
        k = P3;
        k = CompleteFallOffRange(RANGE,k.w);
        k = CompleteFallOffRangeValue(P1.x,RANGE,k.x);
        l = load(P1) + coord(P2) + frc(P3);
        l = l + fractionnal(P1) + frac(P2) + fract(P3);
        m = cmp(P1,P2,P3) + compare(P1.x,P2,P3);
        m = m + refract(P1,P2,P3.x) + mix_sat(P1,P2,P3.x) + lerp_sat(P1,P2,P3);
        m = m + mix(P1*2.0,P2*3.0,P3*0.5) + lerp(P1,P2,P3.y) + smoothstep(P1,P2,P3);
        n = normalise(P1) + normalize(P2*2.0);
        n.x = norme(P1);
        n.y = norm(P2.xyz);
        n.z = normecarree(P3);
        n.w = inv(P1);
        o = lit(P1) + tgt(P1,P2) + tangent(P1*2.0,P2*2.0);
        o = o + reflect(P1,P2) + mod(P1,P2);
        rep(2);
            o.x = o.x + iter(0);
        endrep;
        q.xyz = bx2(P1.xyz);
        q.w = log2(P1.w) + log(P2.w) + exp2(P3.w) + exp(P1.w);
        s = abs(P1) + floor(P2) + mirror(P3) + trunc(P1) + round(P2);
        s = s + degrees(P1) + radians(P2) + sqrt(P3) + rsqrt(P1);
        s.x = s.x + rsq(P1.x) + atan2(P1.x,P2.x) + atan(P3.x);
        t = tanh(P1) + sinh(P2) + cosh(P3);
        t = t + tan(P1) + asin(P2) + sin(P3) + acos(P1) + cos(P2);
        Out = (a + b + c + d + e + f + g + h + k + l + m + n + o + q + s + t)*0.01;
[END]
