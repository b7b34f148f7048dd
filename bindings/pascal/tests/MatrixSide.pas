{ The Pascal side of the stream interchange matrix (docs/stream-interchange.md): every case of
  <work>/cases saved or loaded through the QuorvelStream unit, in pieces of other sizes than the
  C side's, through each push form (one value, an array, in place). Run with the built libraries
  on LD_LIBRARY_PATH:
    MatrixSide save <work> <name>
    MatrixSide load <work> <name> <saver> }
program MatrixSide;

{$IFDEF FPC}
  {$H+}
{$ENDIF}

uses
  SysUtils, Classes, Quorvel, QuorvelStream, TestTables;

type
  TCase = record
    Period, Prefix: Int32;
    Input: TSingleArray;
  end;

function ReadCase(const Path: string): TCase;
var
  Lines: TStringList;
  I, Space: Integer;
  Key, Value: string;
begin
  Result.Period := 0;
  Result.Prefix := -1;
  Result.Input := nil;
  Lines := TStringList.Create;
  try
    Lines.LoadFromFile(Path);
    for I := 0 to Lines.Count - 1 do
    begin
      if (Lines[I] = '') or (Lines[I][1] = '#') then
        Continue;
      Space := Pos(' ', Lines[I]);
      if Space = 0 then
        Continue;
      Key := Copy(Lines[I], 1, Space - 1);
      Value := Copy(Lines[I], Space + 1, MaxInt);
      if Key = 'period' then
        Result.Period := StrToInt(Value)
      else if Key = 'prefix' then
        Result.Prefix := StrToInt(Value)
      else if Key = 'input' then
        Result.Input := SinglesOf(Bits32(Value));
    end;
  finally
    Lines.Free;
  end;
  if (Result.Input = nil) or (Result.Prefix < 0) or (Result.Prefix > Length(Result.Input)) then
    raise Exception.CreateFmt('%s: not a case file', [Path]);
end;

{ Input[From .. To_ - 1] in pieces of 0 to 4 values and now and then long ones, through each push
  form; the outputs into Output. }
procedure PushRange(var Stream: TQuorvelStream; const Input: TSingleArray; From, To_: Integer;
  var Output: TSingleArray);
var
  Size, Form: Integer;
  Piece: TSingleArray;
begin
  while From < To_ do
  begin
    if Random(7) = 0 then
      Size := Random(600)
    else
      Size := Random(5);
    if Size > To_ - From then
      Size := To_ - From;
    Form := Random(3);
    if (Size = 1) and (Form = 0) then
      Output[From] := QuorvelStreamPush(Stream, Input[From])
    else if Form = 2 then
    begin
      Piece := Copy(Input, From, Size);
      QuorvelStreamPushInPlace(Stream, Piece);
      if Size > 0 then
        Move(Piece[0], Output[From], 4 * Size);
    end
    else
    begin
      Piece := QuorvelStreamPush(Stream, Copy(Input, From, Size));
      if Size > 0 then
        Move(Piece[0], Output[From], 4 * Size);
    end;
    Inc(From, Size);
  end;
end;

procedure WriteOutputs(const Path: string; const Output: TSingleArray; From: Integer);
var
  Bits: TBits;
  Line: string;
  I: Integer;
  F: TextFile;
begin
  Bits := BitsOf(Output);
  Line := 'outputs';
  for I := From to High(Bits) do
  begin
    if I = From then
      Line := Line + ' '
    else
      Line := Line + ',';
    Line := Line + IntToHex(Bits[I], 8);
  end;
  AssignFile(F, Path);
  Rewrite(F);
  WriteLn(F, Line);
  CloseFile(F);
end;

procedure WriteImage(const Path: string; const Image: TQuorvelStreamImage);
var
  F: TFileStream;
begin
  F := TFileStream.Create(Path, fmCreate);
  try
    F.WriteBuffer(Image[0], Length(Image));
  finally
    F.Free;
  end;
end;

function ReadImage(const Path: string): TBytes;
var
  F: TFileStream;
begin
  Result := nil;
  F := TFileStream.Create(Path, fmOpenRead);
  try
    SetLength(Result, F.Size);
    if F.Size > 0 then
      F.ReadBuffer(Result[0], F.Size);
  finally
    F.Free;
  end;
end;

var
  Save, Load: Boolean;
  Work, Name, Saver, Id: string;
  Cases: TStringList;
  I: Integer;
  C: TCase;
  Stream: TQuorvelStream;
  Output: TSingleArray;
begin
  Save := (ParamCount = 3) and (ParamStr(1) = 'save');
  Load := (ParamCount = 4) and (ParamStr(1) = 'load');
  if not Save and not Load then
  begin
    WriteLn(ErrOutput, 'usage: MatrixSide save <work> <name> | load <work> <name> <saver>');
    Halt(2);
  end;
  Work := ParamStr(2);
  Name := ParamStr(3);
  Saver := ParamStr(4);
  Cases := TStringList.Create;
  try
    Cases.LoadFromFile(Work + '/cases/index.txt');
    for I := 0 to Cases.Count - 1 do
    begin
      Id := Cases[I];
      if Id = '' then
        Continue;
      C := ReadCase(Work + '/cases/' + Id + '.txt');
      Output := nil;
      SetLength(Output, Length(C.Input));
      RandSeed := C.Period * 577 + C.Prefix;
      if Save then
      begin
        Stream := QuorvelStreamNew(C.Period);
        PushRange(Stream, C.Input, 0, C.Prefix, Output);
        WriteImage(Work + '/saved/' + Name + '/' + Id + '.image', QuorvelStreamSave(Stream));
        PushRange(Stream, C.Input, C.Prefix, Length(C.Input), Output);
        WriteOutputs(Work + '/saved/' + Name + '/' + Id + '.out', Output, 0);
      end
      else
      begin
        { A refused image raises EQuorvelStream, with the library's sentence, and the run fails. }
        Stream := QuorvelStreamLoad(ReadImage(Work + '/saved/' + Saver + '/' + Id + '.image'));
        PushRange(Stream, C.Input, C.Prefix, Length(C.Input), Output);
        WriteOutputs(Work + '/loaded/' + Name + '/' + Saver + '/' + Id + '.out', Output, C.Prefix);
      end;
    end;
    if Save then
      WriteLn('matrix save: ', Cases.Count, ' cases as ', Name)
    else
      WriteLn('matrix load: ', Cases.Count, ' cases as ', Name, ' from ', Saver);
  finally
    Cases.Free;
  end;
end.
