// As quad_glow.fx with every read squared before it is added.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    VECTOR ALPHA;
    PSVECTOR PARAM;
    PSCONST pszero=0.0,0.0,0.0,0.0;
    PSCONST psone=1.0,1.0,1.0,1.0;
    PSCONST psstep=0.01,0.01,0.01,0.01;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        gx = pszero;
        gz = pszero;
        acc = pszero;
        while (gx.x < 1.0);
        gw = gz * PARAM.w;
        ix = psone - gz;
        iw = psone - gw;
        d.x = Tex0.x * ix.x;
        d.y = Tex0.y * iw.x;
        jx = psone - gx;
        g = PARAM.z * jx.x;
        u1.x = gz.x + d.x;
        u1.y = gw.x + d.y;
        u2.x = d.x;
        u2.y = gw.x + d.y;
        u3.x = gz.x + d.x;
        u3.y = d.y;
        s1 = sample(0,u1.xy);
        s2 = sample(0,u2.xy);
        s3 = sample(0,u3.xy);
        s4 = sample(0,d.xy);
        s1 = s1*s1;
        s2 = s2*s2;
        s3 = s3*s3;
        s4 = s4*s4;
        acc = acc + (s1 + s2 + s3 + s4)*g;
        st = max(PARAM.yyyy, psstep);
        gx = gx + st;
        gz = gz + PARAM.xxxx;
        endwhile;
        acc.w = 1.0;
        Out = acc;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
[END]
