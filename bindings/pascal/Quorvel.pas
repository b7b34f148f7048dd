{ Free Pascal and Delphi unit for Quorvel: the one native function, and wrappers over open arrays
  that check lengths and raise on bad input. Compiles in FPC's delphi and objfpc modes; written
  for Delphi too (XE and later), but not compiled with it here. The program links libQuorvel.so
  (Linux) or Quorvel.dll (Windows) at build time and loads it when it starts; the DLL's bitness
  must be the program's: the win32 DLL for a 32-bit program, the win64 DLL for a 64-bit one. }
unit Quorvel;

{$IFDEF FPC}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils;

type
  TSingleArray = array of Single;

const
{$IFDEF MSWINDOWS}
  QuorvelLibrary = 'Quorvel.dll';
{$ELSE}
  QuorvelLibrary = 'libQuorvel.so';
{$ENDIF}

{ The library's only export: void Quorvel(const float* input, int32_t period, int32_t count,
  float* output), cdecl (the 32-bit DLL says so; elsewhere there is one convention). It reads
  Input[0 .. Count-1] and writes Output[0 .. Count-1], nothing more; Output = Input filters in
  place. Named apart from the unit, so that a call needs no qualifying. }
procedure QuorvelNative(Input: PSingle; Period, Count: Int32; Output: PSingle); cdecl;

{ Every Int32 period is defined: 0 gives elements 0 and 1 and NaN after them, a negative one
  diverges, so none is refused. Elements 0 and 1 are bit copies of the input's (a signalling NaN
  stays signalling: the wrappers hand the arrays' memory to the library and copy nothing). }

{ The filtered series, a new array of its length. }
function QuorvelFilter(const Series: array of Single; Period: Int32): TSingleArray; overload;

{ Filters Series into Output, which must have its length (else EArgumentException). When Output
  is Series itself, this is QuorvelFilterInPlace. }
procedure QuorvelFilterInto(const Series: array of Single; Period: Int32;
  var Output: array of Single);

{ Filters Series in place. From element 3 on, the results differ from those of separate arrays:
  element i-1 has already been filtered when element i is computed. }
procedure QuorvelFilterInPlace(var Series: array of Single; Period: Int32);

{ The filtered series of Double values, each rounded once to the nearest Single (ties to even). A
  finite value that rounds to an infinity raises EArgumentOutOfRangeException naming its index;
  NaN and the infinities pass (a NaN comes back quiet from this form). }
function QuorvelFilter(const Series: array of Double; Period: Int32): TSingleArray; overload;

implementation

procedure QuorvelNative(Input: PSingle; Period, Count: Int32; Output: PSingle); cdecl;
  external QuorvelLibrary name 'Quorvel';

{ The count as the library takes it. An empty array has no element 0 to point at, so its calls
  are skipped: a count of 0 reads and writes nothing anyway. }
function CountOf(Elements: SizeInt): Int32;
begin
  if Elements > High(Int32) then
    raise EArgumentOutOfRangeException.CreateFmt(
      'Quorvel: a series of %d elements is longer than an Int32 count', [Int64(Elements)]);
  Result := Elements;
end;

function QuorvelFilter(const Series: array of Single; Period: Int32): TSingleArray;
var
  Count: Int32;
begin
  Count := CountOf(Length(Series));
  Result := nil;
  SetLength(Result, Count);
  if Count > 0 then
    QuorvelNative(@Series[0], Period, Count, @Result[0]);
end;

procedure QuorvelFilterInto(const Series: array of Single; Period: Int32;
  var Output: array of Single);
var
  Count: Int32;
begin
  if Length(Output) <> Length(Series) then
    raise EArgumentException.CreateFmt('Quorvel: Output has %d elements, Series %d',
      [Int64(Length(Output)), Int64(Length(Series))]);
  Count := CountOf(Length(Series));
  if Count > 0 then
    QuorvelNative(@Series[0], Period, Count, @Output[0]);
end;

procedure QuorvelFilterInPlace(var Series: array of Single; Period: Int32);
var
  Count: Int32;
begin
  Count := CountOf(Length(Series));
  if Count > 0 then
    QuorvelNative(@Series[0], Period, Count, @Series[0]);
end;

{ The Single nearest a Double, or an error. NaN and the overflow are sorted out on the bits, so
  that no conversion traps where a host has unmasked the invalid or overflow exception. }
function ToSingle(const Value: Double; Index: SizeInt): Single;
const
  { The smallest magnitude that rounds to an infinity in Single: the largest Single plus half its
    last place, 2^128 - 2^103, where ties to even goes up. }
  BeyondBits: UInt64 = $47EFFFFFF0000000;
var
  Bits, Magnitude: UInt64;
  SingleBits: UInt32;
  Text: string;
begin
  Move(Value, Bits, SizeOf(Bits));
  Magnitude := Bits and $7FFFFFFFFFFFFFFF;
  if Magnitude > $7FF0000000000000 then
  begin
    { NaN: quiet, with the payload's leading bits, as the conversion instructions give it }
    SingleBits := (UInt32(Bits shr 32) and $80000000) or $7FC00000 or UInt32((Bits shr 29) and $7FFFFF);
    Move(SingleBits, Result, SizeOf(Result));
  end
  else if (Magnitude >= BeyondBits) and (Magnitude < $7FF0000000000000) then
  begin
    { Str, not FloatToStrF: its 17 digits hold on every target, also where Extended is Double
      (Win64), and no locale's decimal separator enters. }
    Str(Value, Text);
    raise EArgumentOutOfRangeException.CreateFmt(
      'Quorvel: Series[%d] = %s is finite but does not fit Single (largest magnitude 3.4028234663852886E+038)',
      [Int64(Index), Trim(Text)]);
  end
  else
    Result := Value;
end;

function QuorvelFilter(const Series: array of Double; Period: Int32): TSingleArray;
var
  Converted: TSingleArray;
  Count, I: Int32;
begin
  Count := CountOf(Length(Series));
  Converted := nil;
  SetLength(Converted, Count);
  for I := 0 to Count - 1 do
    Converted[I] := ToSingle(Series[I], I);
  Result := QuorvelFilter(Converted, Period);
end;

end.
