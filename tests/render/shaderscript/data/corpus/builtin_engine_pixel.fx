// The engine's value packing, quarter grids, shadow-map, bounds and
// secondary-target tests, and the range and comparison built-ins, in the
// pixel program.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    TEXTURE ShadowMap;
    PSVECTOR P0;
    PSVECTOR P1;
    PSVECTOR P2;
    PSVECTOR P3;
    PSVECTOR UV;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos;
    [MAPPING0]
        oTexture0 = iPos;
    [SHADER]
        a = Value16ToRGB(UV.x);
        a2 = Value16ToRGB.zw(UV.y);
        a.zw = a2.zw;
        b = RGBToValue16(a) + RGBToValue16.ba(a) + RGBToSignedValue16(a) + RGBToTwoValue16(a);
        c = SignedValue16ToRGB(UV.x) + TwoValue16ToRGB(UV.x,UV.y) + halfValue16ToRGB(UV.z,UV.w);
        d = ValueToRGB(UV.x) + SignedValueToRGB(UV.y);
        e = RGBToValue(d) + RGBToSignedValue(d);
        e.x = RGBToIntensity(d) + ConvertClipZ(UV.z);
        f.x = QuarterInterpolate(UV.x,UV.y,P0,P1,P2,P3);
        f.y = QuarterInterpolateSin(UV.x,UV.y,UV.z,P0,P1,P2,P3);
        f.z = Quarter(UV.x,UV.y,P0,P1,P2,P3);
        f.w = 0.0;
        g = ProcessShadowCoord(Tex0);
        h.x = CalculateShadowMapping(Tex0,UV.z,0);
        h.y = CalculateShadowMappingIntegrate(Tex0,UV.w,0);
        h.z = BoundsViewIntegrate(Tex0);
        h.w = BoundsViewAffect(Tex0);
        k = BoundsView(Tex0);
        l = ScaleToSecondary(Tex0);
        l.zw = SecondarySign();
        m = clamp(P0,P1,P2*2.0) + borderize() + sat(P3) + saturate(P0*2.0);
        m = m + max(P0,P1) + min(P0*2.0,P1*3.0) + pow(P2,P3);
        n.x = equation(P0,P1);
        n.y = plane(P0*2.0,P1*2.0);
        n.zw = pow(P2.zw,2.0);
        o = sge(P0,P1) + slt(P0*2.0,P1*3.0);
        o.x = sge(P0.x,P1.x);
        Out = (a + b + c + d + e + f + g + h + k + l + m + n + o)*0.05;
[RENDER_STATE]
    TEXTURE[0] ShadowMap
[END]
