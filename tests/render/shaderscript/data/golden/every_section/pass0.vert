uniform sampler2D Heights;
uniform mat4 WORLD;
uniform mat4 VIEWPROJ;
uniform mat4 BONES[3];
uniform vec4 CAMERA;
uniform vec4 LIGHTS[4];
uniform int COUNT;
const vec4 one = vec4( 1.00000000,1.00000000,1.00000000,1.00000000 );
const vec4 scale = vec4( 0.50000000,0.25000000,2.00000000,1.00000000 );
const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );
const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );
const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );
const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );
const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );

attribute vec4 VertexPosition;
attribute vec3 VertexNormal;
attribute vec4 VertexColor;
attribute vec4 VertexSecondaryColor;
attribute vec2 MultiTexCoord0;
attribute vec2 MultiTexCoord1;
attribute vec2 MultiTexCoord2;
attribute vec2 MultiTexCoord3;

void main(void)
{
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r29;
  vec4 r30;
  vec4 r31;
  
  
  r0 = WORLD * VertexPosition;
  r2 = r0;
  r1 = LIGHTS[2] * trigo_cst.x;
  r0 = r2 + r1;
  gl_Position = VIEWPROJ * r0;
  r1 = vec4(VertexNormal.xyz,0.0);
  r1 = WORLD  * r1;
  r1.w = 0.0;
  r2 = CAMERA - r0;
  gl_FrontColor = VertexColor * scale;
  gl_FrontColor.w = r1.x + r2.x;
  gl_FrontSecondaryColor = VertexSecondaryColor - one;
  gl_TexCoord[0].xy = MultiTexCoord0.xy;
  gl_TexCoord[1].xy = MultiTexCoord1.xy * 2.0;
  gl_TexCoord[2].xy = MultiTexCoord2.xy;
  gl_TexCoord[3].xy = MultiTexCoord3.xy;
  gl_TexCoord[4] = BONES[1] * VertexPosition;
  gl_TexCoord[5] = r1;
  gl_TexCoord[6] = r2;
  gl_TexCoord[7].xyz = vec3( r0.x, r0.y, r0.z );
}
