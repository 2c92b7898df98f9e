// Per-vertex lighting by eight lights (LIGHTn positions, COULn colours) at least AMBIENT,
// times the texture; the texture alpha.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR LIGHT1;
    VECTOR LIGHT2;
    VECTOR LIGHT3;
    VECTOR LIGHT4;
    VECTOR LIGHT5;
    VECTOR LIGHT6;
    VECTOR LIGHT7;
    VECTOR LIGHT8;
    VECTOR COUL1;
    VECTOR COUL2;
    VECTOR COUL3;
    VECTOR COUL4;
    VECTOR COUL5;
    VECTOR COUL6;
    VECTOR COUL7;
    VECTOR COUL8;
    VECTOR AMBIENT;
    CONST zero=0.0,0.0,0.0,0.0;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        c = zero;
        d = LIGHT1 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL1 * a.xxxx, zero);
        d = LIGHT2 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL2 * a.xxxx, zero);
        d = LIGHT3 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL3 * a.xxxx, zero);
        d = LIGHT4 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL4 * a.xxxx, zero);
        d = LIGHT5 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL5 * a.xxxx, zero);
        d = LIGHT6 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL6 * a.xxxx, zero);
        d = LIGHT7 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL7 * a.xxxx, zero);
        d = LIGHT8 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL8 * a.xxxx, zero);
        c = max(c, AMBIENT);
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        o.xyz = t.xyz * Diffuse.xyz;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Mip[0] Linear
[END]
