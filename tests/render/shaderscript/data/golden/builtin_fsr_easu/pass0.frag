uniform sampler2D Source;
uniform vec4 SIZETEX;
uniform vec4 SIZEDEST;

vec4 FSRGatherRed(vec2 p)
{
  vec4 r0;
  
  vec4 gth_2;
  gth_2.xy = floor(p.xy * SIZETEX.xy) + vec2(-0.5,0.5);
  r0.x = texture2D(Source, gth_2.xy * SIZETEX.zw).r;
  gth_2.xy = floor(p.xy * SIZETEX.xy) + vec2(0.5,0.5);
  r0.y = texture2D(Source, gth_2.xy * SIZETEX.zw).r;
  gth_2.xy = floor(p.xy * SIZETEX.xy) + vec2(0.5,-0.5);
  r0.z = texture2D(Source, gth_2.xy * SIZETEX.zw).r;
  gth_2.xy = floor(p.xy * SIZETEX.xy) + vec2(-0.5,-0.5);
  r0.w = texture2D(Source, gth_2.xy * SIZETEX.zw).r;
  return r0;
}

vec4 FSRGatherGreen(vec2 p)
{
  vec4 r0;
  
  vec4 gth_3;
  gth_3.xy = floor(p.xy * SIZETEX.xy) + vec2(-0.5,0.5);
  r0.x = texture2D(Source, gth_3.xy * SIZETEX.zw).g;
  gth_3.xy = floor(p.xy * SIZETEX.xy) + vec2(0.5,0.5);
  r0.y = texture2D(Source, gth_3.xy * SIZETEX.zw).g;
  gth_3.xy = floor(p.xy * SIZETEX.xy) + vec2(0.5,-0.5);
  r0.z = texture2D(Source, gth_3.xy * SIZETEX.zw).g;
  gth_3.xy = floor(p.xy * SIZETEX.xy) + vec2(-0.5,-0.5);
  r0.w = texture2D(Source, gth_3.xy * SIZETEX.zw).g;
  return r0;
}

vec4 FSRGatherBlue(vec2 p)
{
  vec4 r0;
  
  vec4 gth_4;
  gth_4.xy = floor(p.xy * SIZETEX.xy) + vec2(-0.5,0.5);
  r0.x = texture2D(Source, gth_4.xy * SIZETEX.zw).b;
  gth_4.xy = floor(p.xy * SIZETEX.xy) + vec2(0.5,0.5);
  r0.y = texture2D(Source, gth_4.xy * SIZETEX.zw).b;
  gth_4.xy = floor(p.xy * SIZETEX.xy) + vec2(0.5,-0.5);
  r0.z = texture2D(Source, gth_4.xy * SIZETEX.zw).b;
  gth_4.xy = floor(p.xy * SIZETEX.xy) + vec2(-0.5,-0.5);
  r0.w = texture2D(Source, gth_4.xy * SIZETEX.zw).b;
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
AF4 FsrEasuRF(AF2 p){return FSRGatherRed(p);}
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

void main(void)
{
  
  vec4 r0;
  vec4 r1;
  
  FsrEasuCon(SIZETEX.x,SIZETEX.y,SIZETEX.x,SIZETEX.y,SIZEDEST.x,SIZEDEST.y);
  AU2 gxy_1 = AU2(gl_TexCoord[0].xy.xy * SIZEDEST.xy);
  AF3 col_1 = FsrEasuF(gxy_1);
  r0 = vec4(col_1.xyz,1.0);
  r1 = r0;
  gl_FragColor = r1;
}
