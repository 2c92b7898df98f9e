uniform mat4 WORLD;
uniform mat4 VIEWPROJ;
uniform vec4 LIGHT;
const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );
const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );
const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );
const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );
const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );

attribute vec4 VertexPosition;
attribute vec3 VertexNormal;
attribute vec2 MultiTexCoord0;


vec4 transform(vec4 p)
{
  vec4 r0;
  vec4 r1;
  
  r0 = WORLD * p;
  r1 = VIEWPROJ * r0;
  r0 = r1;
  return r0;
}

float lambert(vec3 n,vec3 l)
{
  vec4 r0;
  vec4 r1;
  
  r1.x = dot(n.xyz,l.xyz);
  r0 = r1.xxxx;
  if (r0.x<0.0)
  {
    r0.x = 0.0;
  }
  return r0.x;
}

vec3 shrink(vec3 v,inout float k)
{
  
  for (int a0=0;a0<2;a0++)
  {
    v.xyz = v.xyz * 0.5;
  }
  k = v.x;
  return v;
}

void flip(inout vec2 t)
{
  
  t.xy = t.yx;
}

void main(void)
{
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  vec4 r29;
  vec4 r30;
  vec4 r31;
  
  
  gl_Position = transform(VertexPosition);
  r0 = LIGHT - VertexPosition;
  r1.x = lambert(VertexNormal.xyz,r0.xyz);
  r1.yzw = r1.xxx;
  gl_FrontColor = r1;
  r2.xy = MultiTexCoord0.xy;
  r2.zw = r2.xy;
  float k;
  k = 1.0;
  r2.xyz = shrink(r2.xyz,k);
  flip(r2.zw);
  gl_TexCoord[0] = r2;
}
