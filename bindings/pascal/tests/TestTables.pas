{ What the Pascal test programs share: the reader of the plain-text data files (their format is
  described at the top of each file) and the moves between Single and UInt32 arrays, by Move,
  never through a float register, so that a signalling NaN stays as it was. }
unit TestTables;

{$IFDEF FPC}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils, Classes, Quorvel;

type
  TBits = array of UInt32;
  TWords = array of string;
  TTable = record
    Declared: Integer;
    Fields: TWords;
    Records: array of TWords;
  end;

function IsNanBits(B: UInt32): Boolean;
function BitsOf(const Values: array of Single): TBits;
function SinglesOf(const Bits: TBits): TSingleArray;
function Split(const Text: string; Separator: Char): TWords;
function Bits32(const List: string): TBits;
function FieldIndex(const Fields: TWords; const Name: string): Integer;
function Flag(const Text: string): Boolean;

{ One table of a plain-text data file, its declared count checked against the records it holds. }
function ReadTable(const Path, Name: string): TTable;

implementation

function IsNanBits(B: UInt32): Boolean;
begin
  Result := ((B and $7F800000) = $7F800000) and ((B and $007FFFFF) <> 0);
end;

function BitsOf(const Values: array of Single): TBits;
begin
  Result := nil;
  SetLength(Result, Length(Values));
  if Length(Values) > 0 then
    Move(Values[0], Result[0], 4 * Length(Values));
end;

function SinglesOf(const Bits: TBits): TSingleArray;
begin
  Result := nil;
  SetLength(Result, Length(Bits));
  if Length(Bits) > 0 then
    Move(Bits[0], Result[0], 4 * Length(Bits));
end;

function Split(const Text: string; Separator: Char): TWords;
var
  Start, I, N: Integer;
begin
  Result := nil;
  N := 0;
  Start := 1;
  for I := 1 to Length(Text) + 1 do
    if (I > Length(Text)) or (Text[I] = Separator) then
    begin
      SetLength(Result, N + 1);
      Result[N] := Copy(Text, Start, I - Start);
      Inc(N);
      Start := I + 1;
    end;
end;

function Bits32(const List: string): TBits;
var
  Words: TWords;
  I, J: Integer;
begin
  Words := Split(List, ',');
  Result := nil;
  SetLength(Result, Length(Words));
  for I := 0 to High(Words) do
  begin
    if Length(Words[I]) <> 8 then
      raise Exception.CreateFmt('%s: not 8 hex digits', [Words[I]]);
    for J := 1 to 8 do
      if not CharInSet(Words[I][J], ['0'..'9', 'A'..'F']) then
        raise Exception.CreateFmt('%s: not 8 hex digits', [Words[I]]);
    Result[I] := UInt32(StrToInt64('$' + Words[I]));
  end;
end;

function FieldIndex(const Fields: TWords; const Name: string): Integer;
begin
  for Result := 0 to High(Fields) do
    if Fields[Result] = Name then
      Exit;
  raise Exception.CreateFmt('no field %s', [Name]);
end;

function Flag(const Text: string): Boolean;
begin
  if (Text <> '0') and (Text <> '1') then
    raise Exception.CreateFmt('%s: not a flag', [Text]);
  Result := Text = '1';
end;

{ One table of a plain-text data file (the format is described at the top of the file), its
  declared count checked against the records it holds. }
function ReadTable(const Path, Name: string): TTable;
var
  Lines: TStringList;
  Words: TWords;
  Line: string;
  LineNo, Held: Integer;
  Inside: Boolean;
begin
  Result.Declared := -1;
  Result.Fields := nil;
  Result.Records := nil;
  Held := 0;
  Inside := False;
  Lines := TStringList.Create;
  try
    Lines.LoadFromFile(Path);
    LineNo := 0;
    while LineNo < Lines.Count do
    begin
      Line := Lines[LineNo];
      Inc(LineNo);
      if (Line = '') or (Line[1] = '#') then
        Continue;
      Words := Split(Line, ' ');
      if Words[0] = 'table' then
      begin
        if (Length(Words) <> 3) or (StrToIntDef(Words[2], -1) < 0) then
          raise Exception.CreateFmt('%s:%d: not "table <name> <records>"', [Path, LineNo]);
        if (LineNo >= Lines.Count) or (Copy(Lines[LineNo], 1, 7) <> 'fields ') then
          raise Exception.CreateFmt('%s:%d: no fields line after the table line', [Path, LineNo]);
        Inside := Words[1] = Name;
        if Inside then
        begin
          if Result.Declared >= 0 then
            raise Exception.CreateFmt('%s:%d: a second table %s', [Path, LineNo, Name]);
          Result.Declared := StrToInt(Words[2]);
          Result.Fields := Split(Copy(Lines[LineNo], 8, MaxInt), ' ');
        end;
        Inc(LineNo);
        Continue;
      end;
      if not Inside then
        Continue;
      if Length(Words) <> Length(Result.Fields) then
        raise Exception.CreateFmt('%s:%d: %d fields where the table has %d', [Path, LineNo, Length(Words), Length(Result.Fields)]);
      SetLength(Result.Records, Held + 1);
      Result.Records[Held] := Words;
      Inc(Held);
    end;
  finally
    Lines.Free;
  end;
  if Result.Declared < 0 then
    raise Exception.CreateFmt('%s: no table %s', [Path, Name]);
  if Held <> Result.Declared then
    raise Exception.CreateFmt('%s: table %s declares %d records but holds %d', [Path, Name, Result.Declared, Held]);
end;

end.
