// Two passes, each with routines of its own (one name in both), render
// states per pass and the alpha reference set by the engine.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    MATRIX MODEL;
    PSCONST bright=1.5,1.5,1.5,1.0;
[TECHNIQUE]
[PASS0]
    [FUNCTIONS]
        vec4 place(vec4 p)
        {
            q = p *4 MODEL;
            q;
        };
    [PSFUNCTIONS]
        vec4 lighten(vec4 c)
        {
            d = c * bright;
            d;
        };
    [POSITION]
        oPos = place(iPos);
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [SHADER]
        Out = lighten(Diffuse);
    [RENDER_STATE]
        AlphaTest True
        AlphaRef VAR
        AlphaFunc GEqual
[PASS1]
    [FUNCTIONS]
        vec4 place(vec4 p)
        {
            q = p *4 MODEL;
            q.z = q.z * 0.999;
            q;
        };
    [PSFUNCTIONS]
        vec4 darken(vec4 c)
        {
            d = c * 0.5;
            d;
        };
    [POSITION]
        oPos = place(iPos);
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [SHADER]
        Out = darken(Diffuse);
    [RENDER_STATE]
        Blend True
        AlphaTest True
        AlphaRef 128
        AlphaFunc Greater
[END]
