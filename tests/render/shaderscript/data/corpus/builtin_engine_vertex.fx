// The engine's blends for skinning and morphing, the impostor inputs and the
// geometry helpers, in the vertex program.
[VERTEXFORMAT]
    XYZ NORMAL TEX0 TEX1 TEX2
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR MORPH;
    VECTOR EYE;
    VECTOR WEIGHTS;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = interpolation(iPos,MORPH,WEIGHTS.x,WEIGHTS.y,WORLD);
        q = interpolate(iPos,MORPH,WEIGHTS,WORLD);
        r = interpolate_base(iPos,MORPH,WEIGHTS);
        i = getImpostorPosition();
        j = getImpostorRadius();
        p = p + (q + r + i + j)*0.001;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n = normal_interpolation(iNorm,MORPH,WEIGHTS.x,0.5,WORLD);
        m = normal_interpolate(iNorm,MORPH,WEIGHTS,WORLD);
        k = normal_interpolate_base(iNorm,MORPH,WEIGHTS);
        t = RelativeToNormal(EYE,n);
        u = NormalReflection(iPos,EYE,n);
        v = EyePositionRelative(iPos,EYE,n);
        w = iPos;
        w = DisplacementOffset(MORPH,EYE);
        w = AddDisplacementOffset(MORPH,EYE);
        oDiffuse = (n + m + k + t + u + v + w)*0.1;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = Diffuse;
[END]
