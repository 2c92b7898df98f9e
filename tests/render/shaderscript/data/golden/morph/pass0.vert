uniform mat4 MODEL;
uniform vec4 Interpolant;
const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );
const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );
const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );
const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );
const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );

attribute vec4 VertexPosition;
attribute vec3 VertexNormal;
attribute vec4 VertexPosition2;
attribute vec3 VertexNormal2;
attribute vec2 MultiTexCoord0;

void main(void)
{
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  vec4 r4;
  vec4 r29;
  vec4 r30;
  vec4 r31;
  
  
  r0 = VertexPosition2 - VertexPosition;
  r3 = VertexPosition;
  r2 = r0 * Interpolant.xxxx;
  r1 = r3 + r2;
  gl_Position = MODEL * r1;
  r2.xyz = VertexNormal2.xyz - VertexNormal.xyz;
  r4.xyz = VertexNormal.xyz;
  r3.xyz = r2.xyz * Interpolant.xxx;
  r2.xyz = r4.xyz + r3.xyz;
  r2.w = 1.0;
  gl_FrontColor = r2;
  gl_TexCoord[0].xy = MultiTexCoord0.xy;
}
