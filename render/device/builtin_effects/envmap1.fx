// Environment map by the turned normal (MATLIGHT) in set 0, the object texture in set 1
// (discarded below alpha 0.0313); colour = environment x light + texture.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Env;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX MATLIGHT;
    VECTOR CAMERA;
    VECTOR VECLIGHT;
    VECTOR FactorMap;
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
        nn = -n;
        nn.w = 0.0;
        k = nn.xyz|VECLIGHT.xyz;
        c = k.xxxx;
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        nn = -n;
        nn.w = 0.0;
        m = nn.xyz *3 MATLIGHT;
        oTexture0.x = 0.5 + m.x*0.5;
        oTexture0.y = 0.5 + FactorMap.y*m.y*0.5;
    [MAPPING1]
        oTexture1.xy = iTexture0.xy;
    [SHADER]
        t = sample(1,Tex1.xy);
        if (t.w < 0.0313) discard;
        r = sample(0,Tex0.xy);
        o.xyz = r.xyz * Diffuse.xyz + t.xyz;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Env
    TEXTURE[1] Tex
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
