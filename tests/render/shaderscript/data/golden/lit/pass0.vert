uniform mat4 WORLD;
uniform mat4 VIEWPROJ;
uniform vec4 LIGHT1;
uniform vec4 COUL1;
uniform vec4 AMBIENT;
const vec4 zero = vec4( 0.00000000,0.00000000,0.00000000,0.00000000 );
const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );
const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );
const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );
const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );
const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );

attribute vec4 VertexPosition;
attribute vec3 VertexNormal;
attribute vec4 VertexColor;
attribute vec2 MultiTexCoord0;


vec4 lightOf(vec3 n,vec3 l)
{
  vec4 r0;
  vec4 r1;
  
  r1.x = dot(n.xyz,l.xyz);
  r0 = r1.xxxx;
  return r0;
}

void main(void)
{
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  vec4 r4;
  vec4 r5;
  vec4 r29;
  vec4 r30;
  vec4 r31;
  
  
  r0 = WORLD * VertexPosition;
  gl_Position = VIEWPROJ * r0;
  r1 = vec4(VertexNormal.xyz,0.0);
  r1 = WORLD  * r1;
  r1.w = 0.0;
  r2 = LIGHT1 - r0;
  r5.x = dot(r1.xyz,r2.xyz);
  r4 = r5.xxxx;
  r3 = COUL1 * r4;
  if (r3.x<0.0)
  {
    r3 = zero;
  }
  else
  {
    r3 = r3 + AMBIENT;
  }
  gl_FrontColor = r3;
  gl_TexCoord[0].xy = MultiTexCoord0.xy;
}
