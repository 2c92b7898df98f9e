// Dot-product bump mapping on the lightmap: 2 x texture x lightmap x (bump . direction).
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1 TEX2
[DEFINES]
    TEXTURE tex;
    TEXTURE lightmap;
    TEXTURE vectors;
    TEXTURE bump;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
    [MAPPING2]
        oTexture2.xy = iTexture2.xy;
    [SHADER]
        f.xy = frac(Tex0.xy);
        base = sample(0,f.xy);
        light = sample(1,Tex1.xy);
        dir = sample(2,Tex2.xy);
        b = sample(3,f.xy);
        nb = bx2(b);
        nd = bx2(dir);
        k = nb.xyz|nd.xyz;
        kk = k.xxxx + k.xxxx;
        o.xyz = base.xyz * light.xyz * kk.xyz;
        o.w = base.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] tex
    TEXTURE[1] lightmap
    TEXTURE[2] vectors
    TEXTURE[3] bump
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    TextureCoordinate[2] TexCoo2
    TextureCoordinate[3] TexCoo0
    Mip[0] Linear
    Mip[1] Point
    Mip[2] Point
    Mip[3] Linear
[END]
