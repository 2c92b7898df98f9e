uniform sampler2D Source;
uniform vec4 SIZEDEST;
uniform vec4 SHARPNESS;

vec4 FSRSample(vec2 p)
{
  vec4 r0;
  
  r0 = texture2D(Source, vec2(p));
  return r0;
}


#define AF1_AU1(x) x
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
AF3 FsrRcasLoadF(ASU2 p)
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

void main(void)
{
  
  vec4 r0;
  vec4 r1;
  
  FsrRcasCon(SHARPNESS.x);
  AU2 gxy_1 = AU2(gl_TexCoord[0].xy.xy * SIZEDEST.xy);
  AF3 col_1 = FsrRcasF(gxy_1);
  r0 = vec4(col_1.xyz,1.0);
  r1 = r0;
  gl_FragColor = r1;
}
