uniform mat4 WORLD;
uniform mat4 VIEWPROJ;
uniform mat4 PALETTE[8];
const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );
const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );
const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );
const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );
const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );

attribute vec4 VertexPosition;
attribute vec2 MultiTexCoord0;
attribute vec4 IWeights;

vec4 Weights;
ivec4 WIndices;

void main(void)
{
  vec4 r0;
  vec4 r29;
  vec4 r30;
  vec4 r31;
  WIndices.x  = int(IWeights.x/2.0);
  Weights.x = IWeights.x - (float(WIndices.x)*2.0);
  WIndices.y  = int(IWeights.y/2.0);
  Weights.y = IWeights.y - (float(WIndices.y)*2.0);
  WIndices.z  = int(IWeights.z/2.0);
  Weights.z = IWeights.z - (float(WIndices.z)*2.0);
  WIndices.w  = int(IWeights.w/2.0);
  Weights.w = IWeights.w - (float(WIndices.w)*2.0);
  
  
  
  r0 = WORLD * VertexPosition;
  gl_Position = VIEWPROJ * r0;
  gl_TexCoord[0].xy = MultiTexCoord0.xy;
  gl_TexCoord[1] = Weights;
}
