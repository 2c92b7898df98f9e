// A morph format: two key frames blended by Interpolant.
[VERTEXFORMAT]
    XYZ MORPH
[DEFINES]
    MATRIX MODEL;
    VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
    [POSITION]
        delta = iPos2 - iPos;
        p = iPos + delta * Interpolant.xxxx;
        oPos = p *4 MODEL;
    [DIFFUSE]
        n.xyz = iNorm2.xyz - iNorm.xyz;
        n.xyz = iNorm.xyz + n.xyz * Interpolant.xxx;
        n.w = 1.0;
        oDiffuse = n;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = Diffuse;
[END]
