-- Korvane Cloud Sync: the storage of a Supabase project, set up for the program and no more.
--
-- Run it once in the project's SQL editor (or with psql as the postgres user). Running it
-- again on a project that already has the bucket and the policies changes nothing and fails
-- nothing. See "Setting up the cloud project" in README.md.

begin;

-- A private bucket: its objects are never served by public URL, only through the policies
-- below. An existing bucket of that name is kept, and made private if it was public.
insert into storage.buckets (id, name, public)
values ('Korvane', 'Korvane', false)
on conflict (id) do update set public = false
where storage.buckets.public;

-- What the program does with the anonymous key, and nothing else: see that the bucket is
-- there (the connection test), ask whether an object exists and how large it is (select),
-- create it (insert) and replace it (update; a replacement also needs select). Only objects
-- named as the program names them ("korvane_data_" and an identifier of 1-128 letters, digits,
-- '-', '_', '.') can be created or replaced, so the public key cannot store other files in
-- the bucket, nor move or copy an object to another name. Each policy is dropped and made
-- again, so a changed one comes back as it must be.
drop policy if exists "korvane anon list bucket" on storage.buckets;
create policy "korvane anon list bucket" on storage.buckets
  for select to anon using (id = 'Korvane');

drop policy if exists "korvane anon select" on storage.objects;
create policy "korvane anon select" on storage.objects
  for select to anon using (bucket_id = 'Korvane');

drop policy if exists "korvane anon insert" on storage.objects;
create policy "korvane anon insert" on storage.objects
  for insert to anon
  with check (bucket_id = 'Korvane' and name ~ '^korvane_data_[A-Za-z0-9._-]{1,128}$');

drop policy if exists "korvane anon update" on storage.objects;
create policy "korvane anon update" on storage.objects
  for update to anon
  using (bucket_id = 'Korvane' and name ~ '^korvane_data_[A-Za-z0-9._-]{1,128}$')
  with check (bucket_id = 'Korvane' and name ~ '^korvane_data_[A-Za-z0-9._-]{1,128}$');

-- The select policy would also let anyone with the anonymous key list every object name,
-- and a name holds the installation's identifier. Listing goes through these functions;
-- without them it is refused ("permission denied for function search"), while checking,
-- uploading and replacing one named object keep working. Functions an older storage
-- version does not have are skipped.
do $$
declare
  listing regprocedure;
begin
  for listing in
    select p.oid::regprocedure
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    where n.nspname = 'storage'
      and p.proname in ('search', 'search_v2', 'search_by_timestamp',
                        'list_objects_with_delimiter', 'list_multipart_uploads_with_delimiter')
  loop
    execute format('revoke execute on function %s from anon, public', listing);
  end loop;
end
$$;

commit;
