// The FSR support texts of a GLSL fragment program: two portability layers
// that map the upscaler's type and helper names onto GLSL 1.10, the edge
// adaptive upscaling (EASU) and the contrast adaptive sharpening (RCAS)
// functions, the sharpening of texture stages 0 and 1, and the tiled
// sampling routine. Each block is added when its condition holds.
//
// The bodies follow the published FSR 1 passes, rewritten for GLSL 1.10:
// no splat macros inside the bodies (the second layer spells them as casts,
// which are no GLSL), reciprocals guarded where a flat or black
// neighbourhood would divide by zero, and the pixel position read as the
// centre-based coordinate the built-ins pass (coordinate * size), floored to
// the pixel. The gather and sampling hooks (FSRGatherRed, FSRGatherGreen,
// FSRGatherBlue, FSRSample) come from the effect's own script; FSRSample0
// and FSRSample1 are the routines the compile adds.
#include <cstdio>
#include <cstring>

#include "render/shaderscript/shader_internal.h"

namespace {

// Portability layer, first form: unsigned types carried as floats, signed
// integer vectors as ivec, predicates as bool, splats as constructors.
const char kLayerA[] = R"(#define AF1_AU1(x) x
#define AU1_AF1(x) x
#define AF2_AU2(x) x
#define AU2_AF2(x) x
#define AF3_AU3(x) x
#define AU3_AF3(x) x
#define AF4_AU4(x) x
#define AU4_AF4(x) x
#define AF1 float
#define AU1 float
#define AF2 vec2
#define AU2 vec2
#define AF3 vec3
#define AU3 vec3
#define AF4 vec4
#define AU4 vec4
#define ASU1 int
#define ASU2 ivec2
#define ASU3 ivec3
#define ASU4 ivec4
#define AP1 bool
#define AF1_(x) x
#define AU1_(x) x
#define AF2_(x) vec2(x,x)
#define AU2_(x) vec2(x,x)
#define AF3_(x) vec3(x,x,x)
#define AU3_(x) vec3(x,x,x)
#define AF4_(x) vec4(x,x,x,x)
#define AU4_(x) vec4(x,x,x,x)
AF1 ARcpF1(AF1 a) {return 1.0/a;}
AF1 AMax3F1(AF1 x,AF1 y,AF1 z){return max(x,max(y,z));}
AF2 AMax3F2(AF2 x,AF2 y,AF2 z){return max(x,max(y,z));}
AF3 AMax3F3(AF3 x,AF3 y,AF3 z){return max(x,max(y,z));}
AF4 AMax3F4(AF4 x,AF4 y,AF4 z){return max(x,max(y,z));}
AF1 AMin3F1(AF1 x,AF1 y,AF1 z){return min(x,min(y,z));}
AF2 AMin3F2(AF2 x,AF2 y,AF2 z){return min(x,min(y,z));}
AF3 AMin3F3(AF3 x,AF3 y,AF3 z){return min(x,min(y,z));}
AF4 AMin3F4(AF4 x,AF4 y,AF4 z){return min(x,min(y,z));}
AF1 APrxLoSqrtF1(AF1 a) {return sqrt(a);}
AF1 APrxLoRcpF1(AF1 a) {return (1.0/a);}
AF1 APrxMedRcpF1(AF1 a) {return (1.0/a);}
AF1 APrxLoRsqF1(AF1 a) {return 1.0/sqrt(a);}
AF1 AMinF1(AF1 a,AF1 b) {return a<b?a:b;}
AF1 AMaxF1(AF1 a,AF1 b) {return a>b?a:b;}
AF1 ASatF1(AF1 a) {return AMinF1(1.0,AMaxF1(0.0,a));}
#define INOUT inout
#define IN in
#define OUT out
)";

// Portability layer, second form: every integer type carried as floats,
// predicates as uint, splats as casts.
const char kLayerB[] = R"(#define AF1_AU1(x) x
#define AU1_AF1(x) x
#define AF2_AU2(x) x
#define AU2_AF2(x) x
#define AF3_AU3(x) x
#define AU3_AF3(x) x
#define AF4_AU4(x) x
#define AU4_AF4(x) x
#define AF1 float
#define AU1 float
#define AF2 vec2
#define AU2 vec2
#define AF3 vec3
#define AU3 vec3
#define AF4 vec4
#define AU4 vec4
#define ASU1 float
#define ASU2 vec2
#define ASU3 vec3
#define ASU4 vec4
#define AP1 uint
#define AF1_(x) ((AF1)x)
#define AU1_(x) ((AU1)x)
#define AF2_(x) ((AF2)x)
#define AU2_(x) ((AU2)x)
#define AF3_(x) ((AF3)x)
#define AU3_(x) ((AU3)x)
#define AF4_(x) ((AF4)x)
#define AU4_(x) ((AU4)x)
AF1 ARcpF1(AF1 a) {return 1.0/a;}
AF1 AMax3F1(AF1 x,AF1 y,AF1 z){return max(x,max(y,z));}
AF2 AMax3F2(AF2 x,AF2 y,AF2 z){return max(x,max(y,z));}
AF3 AMax3F3(AF3 x,AF3 y,AF3 z){return max(x,max(y,z));}
AF4 AMax3F4(AF4 x,AF4 y,AF4 z){return max(x,max(y,z));}
AF1 AMin3F1(AF1 x,AF1 y,AF1 z){return min(x,min(y,z));}
AF2 AMin3F2(AF2 x,AF2 y,AF2 z){return min(x,min(y,z));}
AF3 AMin3F3(AF3 x,AF3 y,AF3 z){return min(x,min(y,z));}
AF4 AMin3F4(AF4 x,AF4 y,AF4 z){return min(x,min(y,z));}
AF1 APrxLoSqrtF1(AF1 a) {return sqrt(a);}
AF1 AMinF1(AF1 a,AF1 b) {return a<b?a:b;}
AF1 AMaxF1(AF1 a,AF1 b) {return a>b?a:b;}
AF1 APrxLoRcpF1(AF1 a) {return (1.0/a);}
AF1 APrxMedRcpF1(AF1 a) {return (1.0/a);}
AF1 APrxLoRsqF1(AF1 a) {return 1.0/sqrt(a);}
AF1 ASatF1(AF1 a) {return AMinF1(1.0,AMaxF1(0.0,a));}
#define INOUT inout
#define IN in
#define OUT out
)";

// Edge adaptive upscaling: a 12-tap windowed-sinc approximation, rotated
// and stretched along the local gradient, the result clamped to the four
// nearest texels.
const char kEasu[] = R"(AF4 FsrEasuRF(AF2 p){return FSRGatherRed(p);}
AF4 FsrEasuGF(AF2 p){return FSRGatherGreen(p);}
AF4 FsrEasuBF(AF2 p){return FSRGatherBlue(p);}
AU4 con0,con1,con2,con3;
void FsrEasuCon(float inputViewportX,float inputViewportY,float inputSizeX,float inputSizeY,float outputSizeX,float outputSizeY)
{
con0.x=AU1_AF1(inputViewportX*ARcpF1(outputSizeX));
con0.y=AU1_AF1(inputViewportY*ARcpF1(outputSizeY));
con0.z=AU1_AF1(0.5*inputViewportX*ARcpF1(outputSizeX)-0.5);
con0.w=AU1_AF1(0.5*inputViewportY*ARcpF1(outputSizeY)-0.5);
con1.x=AU1_AF1(ARcpF1(inputSizeX));
con1.y=AU1_AF1(ARcpF1(inputSizeY));
con1.z=AU1_AF1(1.0*ARcpF1(inputSizeX));
con1.w=AU1_AF1(-1.0*ARcpF1(inputSizeY));
con2.x=AU1_AF1(-1.0*ARcpF1(inputSizeX));
con2.y=AU1_AF1(2.0*ARcpF1(inputSizeY));
con2.z=AU1_AF1(1.0*ARcpF1(inputSizeX));
con2.w=AU1_AF1(2.0*ARcpF1(inputSizeY));
con3.x=AU1_AF1(0.0*ARcpF1(inputSizeX));
con3.y=AU1_AF1(4.0*ARcpF1(inputSizeY));
con3.z=0.0;
con3.w=0.0;
}
void FsrEasuTapF(INOUT AF3 aC,INOUT AF1 aW,AF2 off,AF2 dir,AF2 len,AF1 lob,AF1 clp,AF3 c)
{
AF2 v;
v.x=(off.x*( dir.x))+(off.y*dir.y);
v.y=(off.x*(-dir.y))+(off.y*dir.x);
v*=len;
AF1 d2=v.x*v.x+v.y*v.y;
d2=min(d2,clp);
AF1 wB=(2.0/5.0)*d2-1.0;
AF1 wA=lob*d2-1.0;
wB*=wB;
wA*=wA;
wB=(25.0/16.0)*wB-(25.0/16.0-1.0);
AF1 w=wB*wA;
aC+=c*w;
aW+=w;
}
void FsrEasuSetF(INOUT AF2 dir,INOUT AF1 len,AF2 pp,AP1 biS,AP1 biT,AP1 biU,AP1 biV,AF1 lA,AF1 lB,AF1 lC,AF1 lD,AF1 lE)
{
AF1 w=0.0;
if(biS)w=(1.0-pp.x)*(1.0-pp.y);
if(biT)w=pp.x*(1.0-pp.y);
if(biU)w=(1.0-pp.x)*pp.y;
if(biV)w=pp.x*pp.y;
AF1 dc=lD-lC;
AF1 cb=lC-lB;
AF1 lenX=max(abs(dc),abs(cb));
lenX=APrxLoRcpF1(max(lenX,1.0e-8));
AF1 dirX=lD-lB;
dir.x+=dirX*w;
lenX=ASatF1(abs(dirX)*lenX);
lenX*=lenX;
len+=lenX*w;
AF1 ec=lE-lC;
AF1 ca=lC-lA;
AF1 lenY=max(abs(ec),abs(ca));
lenY=APrxLoRcpF1(max(lenY,1.0e-8));
AF1 dirY=lE-lA;
dir.y+=dirY*w;
lenY=ASatF1(abs(dirY)*lenY);
lenY*=lenY;
len+=lenY*w;
}
AF3 FsrEasuF(AU2 ip)
{
AF2 pp=floor(AF2(ip))*AF2_AU2(con0.xy)+AF2_AU2(con0.zw);
AF2 fp=floor(pp);
pp-=fp;
AF2 p0=fp*AF2_AU2(con1.xy)+AF2_AU2(con1.zw);
AF2 p1=p0+AF2_AU2(con2.xy);
AF2 p2=p0+AF2_AU2(con2.zw);
AF2 p3=p0+AF2_AU2(con3.xy);
AF4 bczzR=FsrEasuRF(p0);
AF4 bczzG=FsrEasuGF(p0);
AF4 bczzB=FsrEasuBF(p0);
AF4 ijfeR=FsrEasuRF(p1);
AF4 ijfeG=FsrEasuGF(p1);
AF4 ijfeB=FsrEasuBF(p1);
AF4 klhgR=FsrEasuRF(p2);
AF4 klhgG=FsrEasuGF(p2);
AF4 klhgB=FsrEasuBF(p2);
AF4 zzonR=FsrEasuRF(p3);
AF4 zzonG=FsrEasuGF(p3);
AF4 zzonB=FsrEasuBF(p3);
AF4 bczzL=bczzB*0.5+(bczzR*0.5+bczzG);
AF4 ijfeL=ijfeB*0.5+(ijfeR*0.5+ijfeG);
AF4 klhgL=klhgB*0.5+(klhgR*0.5+klhgG);
AF4 zzonL=zzonB*0.5+(zzonR*0.5+zzonG);
AF1 bL=bczzL.x;
AF1 cL=bczzL.y;
AF1 iL=ijfeL.x;
AF1 jL=ijfeL.y;
AF1 fL=ijfeL.z;
AF1 eL=ijfeL.w;
AF1 kL=klhgL.x;
AF1 lL=klhgL.y;
AF1 hL=klhgL.z;
AF1 gL=klhgL.w;
AF1 oL=zzonL.z;
AF1 nL=zzonL.w;
AF2 dir=AF2(0.0,0.0);
AF1 len=0.0;
FsrEasuSetF(dir,len,pp,true,false,false,false,bL,eL,fL,gL,jL);
FsrEasuSetF(dir,len,pp,false,true,false,false,cL,fL,gL,hL,kL);
FsrEasuSetF(dir,len,pp,false,false,true,false,fL,iL,jL,kL,nL);
FsrEasuSetF(dir,len,pp,false,false,false,true,gL,jL,kL,lL,oL);
AF2 dir2=dir*dir;
AF1 dirR=dir2.x+dir2.y;
AP1 zro=dirR<(1.0/32768.0);
dirR=APrxLoRsqF1(max(dirR,1.0/32768.0));
dirR=zro?1.0:dirR;
dir.x=zro?1.0:dir.x;
dir*=AF2(dirR,dirR);
len=len*0.5;
len*=len;
AF1 stretch=(dir.x*dir.x+dir.y*dir.y)*APrxLoRcpF1(max(abs(dir.x),abs(dir.y)));
AF2 len2=AF2(1.0+(stretch-1.0)*len,1.0-0.5*len);
AF1 lob=0.5+((1.0/4.0-0.04)-0.5)*len;
AF1 clp=APrxLoRcpF1(lob);
AF3 min4=min(AMin3F3(AF3(ijfeR.z,ijfeG.z,ijfeB.z),AF3(klhgR.w,klhgG.w,klhgB.w),AF3(ijfeR.y,ijfeG.y,ijfeB.y)),AF3(klhgR.x,klhgG.x,klhgB.x));
AF3 max4=max(AMax3F3(AF3(ijfeR.z,ijfeG.z,ijfeB.z),AF3(klhgR.w,klhgG.w,klhgB.w),AF3(ijfeR.y,ijfeG.y,ijfeB.y)),AF3(klhgR.x,klhgG.x,klhgB.x));
AF3 aC=AF3(0.0,0.0,0.0);
AF1 aW=0.0;
FsrEasuTapF(aC,aW,AF2( 0.0,-1.0)-pp,dir,len2,lob,clp,AF3(bczzR.x,bczzG.x,bczzB.x));
FsrEasuTapF(aC,aW,AF2( 1.0,-1.0)-pp,dir,len2,lob,clp,AF3(bczzR.y,bczzG.y,bczzB.y));
FsrEasuTapF(aC,aW,AF2(-1.0, 1.0)-pp,dir,len2,lob,clp,AF3(ijfeR.x,ijfeG.x,ijfeB.x));
FsrEasuTapF(aC,aW,AF2( 0.0, 1.0)-pp,dir,len2,lob,clp,AF3(ijfeR.y,ijfeG.y,ijfeB.y));
FsrEasuTapF(aC,aW,AF2( 0.0, 0.0)-pp,dir,len2,lob,clp,AF3(ijfeR.z,ijfeG.z,ijfeB.z));
FsrEasuTapF(aC,aW,AF2(-1.0, 0.0)-pp,dir,len2,lob,clp,AF3(ijfeR.w,ijfeG.w,ijfeB.w));
FsrEasuTapF(aC,aW,AF2( 1.0, 1.0)-pp,dir,len2,lob,clp,AF3(klhgR.x,klhgG.x,klhgB.x));
FsrEasuTapF(aC,aW,AF2( 2.0, 1.0)-pp,dir,len2,lob,clp,AF3(klhgR.y,klhgG.y,klhgB.y));
FsrEasuTapF(aC,aW,AF2( 2.0, 0.0)-pp,dir,len2,lob,clp,AF3(klhgR.z,klhgG.z,klhgB.z));
FsrEasuTapF(aC,aW,AF2( 1.0, 0.0)-pp,dir,len2,lob,clp,AF3(klhgR.w,klhgG.w,klhgB.w));
FsrEasuTapF(aC,aW,AF2( 1.0, 2.0)-pp,dir,len2,lob,clp,AF3(zzonR.z,zzonG.z,zzonB.z));
FsrEasuTapF(aC,aW,AF2( 0.0, 2.0)-pp,dir,len2,lob,clp,AF3(zzonR.w,zzonG.w,zzonB.w));
return min(max4,max(min4,aC*ARcpF1(aW)));
}
)";

// Contrast adaptive sharpening of three channels, through FSRSample.
const char kRcas[] = R"(AF3 FsrRcasLoadF(ASU2 p)
{
AF2 map;
map.xy=(AF2(p.xy)+AF2(0.5,0.5))*SIZEDEST.zw;
return FSRSample(map.xy).rgb;
}
#ifndef AExp2F1
#define AExp2F1(a) exp2(AF1(a))
#endif
AU4 con;
void FsrRcasCon(AF1 sharpness)
{
con.x=AExp2F1(-sharpness);
con.y=0.0;
con.z=0.0;
con.w=0.0;
}
#ifndef FSR_RCAS_LIMIT
#define FSR_RCAS_LIMIT (0.25-(1.0/16.0))
#endif
AF3 FsrRcasF(AU2 ip)
{
ASU2 sp=ASU2(floor(AF2(ip)));
AF3 b=FsrRcasLoadF(sp+ASU2( 0,-1));
AF3 d=FsrRcasLoadF(sp+ASU2(-1, 0));
AF3 e=FsrRcasLoadF(sp);
AF3 f=FsrRcasLoadF(sp+ASU2( 1, 0));
AF3 h=FsrRcasLoadF(sp+ASU2( 0, 1));
AF1 bL=b.b*0.5+(b.r*0.5+b.g);
AF1 dL=d.b*0.5+(d.r*0.5+d.g);
AF1 eL=e.b*0.5+(e.r*0.5+e.g);
AF1 fL=f.b*0.5+(f.r*0.5+f.g);
AF1 hL=h.b*0.5+(h.r*0.5+h.g);
AF1 nz=0.25*bL+0.25*dL+0.25*fL+0.25*hL-eL;
nz=ASatF1(abs(nz)*APrxMedRcpF1(max(AMax3F1(AMax3F1(bL,dL,eL),fL,hL)-AMin3F1(AMin3F1(bL,dL,eL),fL,hL),1.0e-8)));
nz=-0.5*nz+1.0;
AF3 mn4=min(AMin3F3(b,d,f),h);
AF3 mx4=max(AMax3F3(b,d,f),h);
AF2 peakC=AF2(1.0,-1.0*4.0);
AF3 hitMin=min(mn4,e)/max(4.0*mx4,AF3(1.0e-8,1.0e-8,1.0e-8));
AF3 hitMax=(peakC.x-max(mx4,e))/min(4.0*mn4+peakC.y,AF3(-1.0e-8,-1.0e-8,-1.0e-8));
AF3 lobeRGB=max(-hitMin,hitMax);
AF1 lobe=max(-FSR_RCAS_LIMIT,min(AMax3F1(lobeRGB.r,lobeRGB.g,lobeRGB.b),0.0))*AF1_AU1(con.x);
AF1 rcpL=APrxMedRcpF1(4.0*lobe+1.0);
return (lobe*b+lobe*d+lobe*h+lobe*f+e)*rcpL;
}
)";

// Sharpening of texture stage 0 (and, with 1 for 0, stage 1), four channels,
// the sharpness a parameter; alpha takes the colour's lobe.
const char kRcasSampler[] = R"(AF4 FsrRcasLoadF%d(ASU2 p)
{
AF2 map;
map.xy=(AF2(p.xy)+AF2(0.5,0.5))*SIZEDEST%d.zw;
return FSRSample%d(map.xy);
}
#ifndef AExp2F1
#define AExp2F1(a) exp2(AF1(a))
#endif
#ifndef FSR_RCAS_LIMIT
#define FSR_RCAS_LIMIT (0.25-(1.0/16.0))
#endif
AF4 FsrRcasF%d(AU2 ip,AF1 sharpness)
{
AU4 con;
con.x=AExp2F1(-sharpness);
ASU2 sp=ASU2(floor(AF2(ip)));
AF4 b=FsrRcasLoadF%d(sp+ASU2( 0,-1));
AF4 d=FsrRcasLoadF%d(sp+ASU2(-1, 0));
AF4 e=FsrRcasLoadF%d(sp);
AF4 f=FsrRcasLoadF%d(sp+ASU2( 1, 0));
AF4 h=FsrRcasLoadF%d(sp+ASU2( 0, 1));
AF3 mn4=min(AMin3F3(b.rgb,d.rgb,f.rgb),h.rgb);
AF3 mx4=max(AMax3F3(b.rgb,d.rgb,f.rgb),h.rgb);
AF2 peakC=AF2(1.0,-1.0*4.0);
AF3 hitMin=min(mn4,e.rgb)/max(4.0*mx4,AF3(1.0e-8,1.0e-8,1.0e-8));
AF3 hitMax=(peakC.x-max(mx4,e.rgb))/min(4.0*mn4+peakC.y,AF3(-1.0e-8,-1.0e-8,-1.0e-8));
AF3 lobeRGB=max(-hitMin,hitMax);
AF1 lobe=max(-FSR_RCAS_LIMIT,min(AMax3F1(lobeRGB.r,lobeRGB.g,lobeRGB.b),0.0))*AF1_AU1(con.x);
AF1 rcpL=APrxMedRcpF1(4.0*lobe+1.0);
return (lobe*b+lobe*d+lobe*h+lobe*f+e)*rcpL;
}
)";

const char kTiledSample0[] =
    "AF4 TiledSample0(AF2 m)\n{\n\tAU2 gxy = AU2(m.xy * SIZEDEST0.xy);\n"
    "\tAF4 col = FsrRcasF0(AF2(gxy),%s);\n\treturn col;\n}\n";

// The block's lines, empty ones dropped, each appended as it stands.
void appendBlock(TextLineList* list, const char* text)
{
    const char* line = text;
    while (*line) {
        const char* end = strchr(line, '\n');
        size_t n = end ? (size_t)(end - line) : strlen(line);
        if (n > 0) {
            char copy[kShaderLineSize];
            if (n >= sizeof copy) n = sizeof copy - 1;  // no line of the blocks is that long
            memcpy(copy, line, n);
            copy[n] = 0;
            appendLineNode(list, copy);
        }
        if (!end) break;
        line = end + 1;
    }
}

void appendSamplerBlock(TextLineList* list, int n)
{
    static thread_local char text[sizeof kRcasSampler + 64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, kRcasSampler, n, n, n, n, n, n, n, n, n);
#pragma GCC diagnostic pop
    appendBlock(list, text);
}

}  // namespace

void appendFsrBlocks(ShaderCompiler* c, TextLineList* list)
{
    const PassRenderStates& first = c->passRenderStates[0];
    bool layer = false;
    if (c->fsrPass == 1 || c->fsrPass == 2) {
        appendBlock(list, kLayerA);
        appendBlock(list, c->fsrPass == 1 ? kEasu : kRcas);
        layer = true;
    }
    if (!c->sizeDest0Wanted && !c->sizeDest1Wanted) return;
    // The second layer defines the same names in another form: one program
    // holds one of them.
    if (!layer) appendBlock(list, kLayerB);
    if (c->sizeDest0Wanted && first.samplerBindings[0]) appendSamplerBlock(list, 0);
    if (c->tiledTechnique && c->sizeDest0Wanted && first.samplerBindings[0]) {
        char text[sizeof kTiledSample0 + kShaderTunableTextSize];
        snprintf(text, sizeof text, kTiledSample0, shaderFsrSharpness());
        appendBlock(list, text);
    }
    if (c->sizeDest1Wanted && first.samplerBindings[1]) appendSamplerBlock(list, 1);
}
