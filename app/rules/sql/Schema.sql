/* The tables of database "PW", as a new data folder gets them.
   Every key column is an 8-character key made by NewID; key indexes compare
   bytes (they are case-sensitive), so keys sort in the order they were made.
   Name indexes ignore letter case, as the lists show them.
   %TABLE_PASSWORD% stands for the installation's table password, put in as
   a string literal when the script runs. */

CREATE TABLE "user" (
  UserID VARCHAR(8),
  "User" VARCHAR(30),
  Password VARCHAR(128),
  FileID VARCHAR(8),
  PRIMARY KEY (UserID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE NOCASE INDEX UserIdx ON "user" ("User");

CREATE TABLE "file" (
  FileID VARCHAR(8),
  FileName VARCHAR(30),
  FileDate DATE,
  BeginBal MONEY,
  UserID VARCHAR(8),
  Balance MONEY,
  PRIMARY KEY (FileID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE INDEX UserIDIdx ON "file" (UserID, FileID);

CREATE TABLE "register" (
  RegisterID VARCHAR(8),
  FileID VARCHAR(8),
  TransDate DATE,
  CheckNo INTEGER,
  ClearDate DATE,
  PayTypeID VARCHAR(8),
  PayeeID VARCHAR(8),
  MemoID VARCHAR(8),
  Expense BOOL,
  Amount MONEY,
  "Print" BOOL,
  "Select" BOOL,
  Tax BOOL,
  Note1 VARCHAR(50),
  Note2 VARCHAR(50),
  Note3 VARCHAR(50),
  PRIMARY KEY (RegisterID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE INDEX FileIDIdx ON "register" (FileID, TransDate, RegisterID);

CREATE TABLE "paytype" (
  PayTypeID VARCHAR(8),
  PayType VARCHAR(30),
  "Default" BOOL,
  Cleared BOOL,
  PRIMARY KEY (PayTypeID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE NOCASE INDEX PayTypeIdx ON "paytype" (PayType);

CREATE TABLE "payee" (
  PayeeID VARCHAR(8),
  Payee VARCHAR(100),
  Expense BOOL,
  Payee2 VARCHAR(50),
  Payee3 VARCHAR(50),
  Payee4 VARCHAR(50),
  PRIMARY KEY (PayeeID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE NOCASE INDEX PayeeIdx ON "payee" (Payee);

CREATE TABLE "memo" (
  MemoID VARCHAR(8),
  Memo VARCHAR(100),
  Expense BOOL,
  Description1 VARCHAR(50),
  Description2 VARCHAR(50),
  Description3 VARCHAR(50),
  PRIMARY KEY (MemoID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE NOCASE INDEX MemoIdx ON "memo" (Memo);

CREATE TABLE "reoccur" (
  ReoccurID VARCHAR(8),
  UserID VARCHAR(8),
  FileID VARCHAR(8),
  NextDate DATE,
  "Repeat" VARCHAR(20),
  PayTypeID VARCHAR(8),
  PayeeID VARCHAR(8),
  MemoID VARCHAR(8),
  Amount MONEY,
  Expense BOOL,
  DaysBefore INTEGER,
  Cleared BOOL,
  PRIMARY KEY (ReoccurID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE INDEX UserIDIdx ON "reoccur" (UserID, NextDate);

CREATE TABLE "due" (
  DueID VARCHAR(8),
  UserID VARCHAR(8),
  FileID VARCHAR(8),
  DueDate DATE,
  PayTypeID VARCHAR(8),
  PayeeID VARCHAR(8),
  MemoID VARCHAR(8),
  Amount MONEY,
  Expense BOOL,
  Cleared BOOL,
  Reviewed BOOL,
  PRIMARY KEY (DueID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE INDEX UserIDIdx ON "due" (UserID, DueDate);

CREATE TABLE "lookup" (
  LookupID VARCHAR(8),
  UserID VARCHAR(8),
  PayeeID VARCHAR(8),
  MemoID VARCHAR(8),
  Amount MONEY,
  PRIMARY KEY (LookupID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE INDEX PayeeIDIdx ON "lookup" (PayeeID, UserID);

CREATE TABLE "check" (
  CheckID VARCHAR(8),
  CheckName VARCHAR(50),
  "Check" BLOB,
  PRIMARY KEY (CheckID)
  ENCRYPTED WITH %TABLE_PASSWORD%
  USER MAJOR VERSION 4 USER MINOR VERSION 0
);
CREATE NOCASE INDEX CheckNameIdx ON "check" (CheckName);
