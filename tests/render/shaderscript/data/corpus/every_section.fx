// Every code section kind and every kind of definition.
[VERTEXFORMAT]
    XYZ NORMAL DIFFUSE SPECULAR TEX0 TEX1 TEX2 TEX3
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX BONES[3];
    VECTOR CAMERA;
    VECTOR LIGHTS[4];
    DWORD COUNT;
    CONST one=1.0,1.0,1.0,1.0;
    CONST scale=0.5,0.25,2.0,1.0;
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTUREVS Heights;
    PSCONST tint=0.9,0.8,0.7,1.0;
    PSMATRIX colours=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;
    PSVECTOR FOG;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        p = p + LIGHTS[2]*SCALAR_ZERO;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n = iNorm *3 WORLD;
        d = CAMERA - p;
        oDiffuse = iDiffuse * scale;
        oDiffuse.w = n.x + d.x;
    [SPECULAR]
        oSpecular = iSpecular - one;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy * 2.0;
    [MAPPING2]
        oTexture2.xy = iTexture2.xy;
    [MAPPING3]
        oTexture3.xy = iTexture3.xy;
    [MAPPING4]
        oTexture4 = iPos *4 BONES[1];
    [MAPPING5]
        oTexture5 = n;
    [MAPPING6]
        oTexture6 = d;
    [MAPPING7]
        oTexture7.xyz = vec3(p.x, p.y, p.z);
    [SHADER]
        c = Diffuse * tint;
        c = c *4 colours;
        c = c + Specular * FOG.x;
        c.xy = c.xy + Tex0.xy * Tex1.zw;
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTUREVS[0] Heights
    Blend True
    ZBuffer True
    Cull CCW
[END]
